# What a configure decided, said once at its end: one line per part of the
# build, built or not and why not.

# kinlume_summary(<part> <text>): the part's line of the summary.
function(kinlume_summary part text)
  set_property(GLOBAL APPEND PROPERTY KINLUME_SUMMARY_PARTS "${part}")
  set_property(GLOBAL PROPERTY KINLUME_SUMMARY_${part} "${text}")
endfunction()

# kinlume_auto_option(<option> <help>): a switch of AUTO (the default), ON or OFF.
function(kinlume_auto_option option help)
  set(${option} AUTO CACHE STRING "${help}: AUTO, ON or OFF")
  set_property(CACHE ${option} PROPERTY STRINGS AUTO ON OFF)
endfunction()

# kinlume_wanted(<option> <var>): whether <option> asks for its part (ON, or
# AUTO in a top-level build); only then are the part's packages looked for.
function(kinlume_wanted option var)
  string(TOUPPER "${${option}}" value)
  if(value STREQUAL "AUTO")
    set(${var} ${PROJECT_IS_TOP_LEVEL} PARENT_SCOPE)
  elseif(${option})
    set(${var} ON PARENT_SCOPE)
  else()
    set(${var} OFF PARENT_SCOPE)
  endif()
endfunction()

# kinlume_decide(<part> <option> <missing>): whether <part> is built, in
# kinlume_build_<part> of the caller. <missing> is empty when the part can be
# built, else what it lacks. AUTO builds what can be built (in a top-level
# build only: inside another project a part is built when asked for); ON
# that cannot be built is a configure error. The decision goes into the summary.
function(kinlume_decide part option missing)
  string(TOUPPER "${${option}}" value)
  if(value STREQUAL "AUTO")
    if(NOT missing STREQUAL "")
      set(build OFF)
      set(line "off (${missing})")
    elseif(NOT PROJECT_IS_TOP_LEVEL)
      set(build OFF)
      set(line "off (${option}=ON builds it in a subproject)")
    else()
      set(build ON)
    endif()
  elseif(${option})
    if(NOT missing STREQUAL "")
      message(FATAL_ERROR "${option}=${${option}}: ${part} cannot be built: ${missing}")
    endif()
    set(build ON)
  else()
    set(build OFF)
    set(line "off (${option}=OFF)")
  endif()
  if(build)
    set(line "built")  # a caller may say more with kinlume_summary
  endif()
  kinlume_summary(${part} "${line}")
  # For the scripts, which build a part's targets only where it is built.
  set(KINLUME_BUILDS_${part} ${build} CACHE INTERNAL "Whether ${part} is built")
  set(kinlume_build_${part} ${build} PARENT_SCOPE)
endfunction()

function(kinlume_print_summary)
  get_property(decided GLOBAL PROPERTY KINLUME_SUMMARY_PARTS)
  # The library first, then what is built around it; any other part after.
  set(parts library sanitizers tests fuzzers benchmarks tools kinlume-view kinlume-bridge python csharp matlab)
  list(FILTER parts INCLUDE REGEX ".")
  foreach(part IN LISTS parts)
    if(NOT part IN_LIST decided)
      list(REMOVE_ITEM parts ${part})
    endif()
  endforeach()
  list(APPEND parts ${decided})
  list(REMOVE_DUPLICATES parts)
  message(STATUS "Kinlume ${PROJECT_VERSION} builds:")
  foreach(part IN LISTS parts)
    get_property(text GLOBAL PROPERTY KINLUME_SUMMARY_${part})
    string(LENGTH "${part}" length)
    math(EXPR pad "16 - ${length}")
    if(pad LESS 1)
      set(pad 1)
    endif()
    string(REPEAT " " ${pad} spaces)
    message(STATUS "  ${part}${spaces}${text}")
  endforeach()
endfunction()
