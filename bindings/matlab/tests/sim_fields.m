function v = sim_fields(f)
%SIM_FIELDS The fixture's field list as a map from name to number or text.
  values = num2cell(f.values);
  texts = ~cellfun(@isempty, f.texts);
  values(texts) = f.texts(texts);
  v = containers.Map(f.names, values);
end
