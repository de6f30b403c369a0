// What a managed Frame and Model[] hold, as the fixture's named fields (the
// native names and order), so the two lists compare one to one.
using System.Collections.Generic;
using Kinlume;

namespace KinlumeTests
{
    public static class FieldWalk
    {
        public static List<FieldValue> Of(Frame f)
        {
            var list = new List<FieldValue>();
            Number(list, "iFrame", f.FrameNumber);
            Number(list, "nMarkerSets", f.MarkerSets.Length);
            for (int i = 0; i < f.MarkerSets.Length; ++i)
            {
                string at = "MarkerSets[" + i + "]";
                Text(list, at + ".MarkerSetName", f.MarkerSets[i].Name);
                Number(list, at + ".nMarkers", f.MarkerSets[i].Markers.Length);
                Positions(list, at + ".", f.MarkerSets[i].Markers);
            }
            Number(list, "nOtherMarkers", f.OtherMarkers.Length);
            Positions(list, "Other", f.OtherMarkers);
            Number(list, "nRigidBodies", f.RigidBodies.Length);
            for (int i = 0; i < f.RigidBodies.Length; ++i) Body(list, "RigidBodies[" + i + "]", f.RigidBodies[i]);
            Number(list, "nSkeletons", f.Skeletons.Length);
            for (int i = 0; i < f.Skeletons.Length; ++i)
            {
                string at = "Skeletons[" + i + "]";
                Number(list, at + ".ID", f.Skeletons[i].Id);
                Number(list, at + ".nRigidBodies", f.Skeletons[i].RigidBodies.Length);
                for (int b = 0; b < f.Skeletons[i].RigidBodies.Length; ++b)
                    Body(list, at + ".RigidBodies[" + b + "]", f.Skeletons[i].RigidBodies[b]);
            }
            Number(list, "nMarkers", f.LabeledMarkers.Length);
            for (int i = 0; i < f.LabeledMarkers.Length; ++i)
            {
                string at = "LabeledMarkers[" + i + "]";
                Marker m = f.LabeledMarkers[i];
                Number(list, at + ".ID", m.Id);
                Number(list, at + ".x", m.X);
                Number(list, at + ".y", m.Y);
                Number(list, at + ".z", m.Z);
                Number(list, at + ".size", m.SizeM);
            }
            Number(list, "fLatency", f.LatencyMs);
            Number(list, "PackedTimecode", f.Timecode);
            Number(list, "Subframe", f.TimecodeSubframe);
            return list;
        }

        public static List<FieldValue> Of(Model[] models)
        {
            var list = new List<FieldValue>();
            Number(list, "nDescriptions", models.Length);
            for (int i = 0; i < models.Length; ++i)
            {
                string at = "Descriptions[" + i + "]";
                Number(list, at + ".type", (int)models[i].Kind);
                var set = models[i] as MarkerSetModel;
                var body = models[i] as RigidBodyModel;
                var skeleton = models[i] as SkeletonModel;
                if (set != null)
                {
                    Text(list, at + ".Name", set.Name);
                    Number(list, at + ".nMarkers", set.MarkerNames.Length);
                    for (int m = 0; m < set.MarkerNames.Length; ++m) Text(list, at + ".MarkerNames[" + m + "]", set.MarkerNames[m]);
                }
                else if (body != null)
                {
                    BodyModel(list, at, body);
                }
                else if (skeleton != null)
                {
                    Text(list, at + ".Name", skeleton.Name);
                    Number(list, at + ".ID", skeleton.Id);
                    Number(list, at + ".nRigidBodies", skeleton.RigidBodies.Length);
                    for (int b = 0; b < skeleton.RigidBodies.Length; ++b)
                        BodyModel(list, at + ".RigidBodies[" + b + "]", skeleton.RigidBodies[b]);
                }
            }
            return list;
        }

        // Null when equal, else the first difference.
        public static string Compare(List<FieldValue> got, List<FieldValue> sent)
        {
            for (int i = 0; i < got.Count && i < sent.Count; ++i)
            {
                FieldValue g = got[i], s = sent[i];
                if (g.Name != s.Name || g.Value != s.Value || g.Text != s.Text) return g + ", sent " + s;
            }
            return got.Count == sent.Count ? null : got.Count + " fields, sent " + sent.Count;
        }

        static void Body(List<FieldValue> list, string at, RigidBody b)
        {
            Number(list, at + ".ID", b.Id);
            Number(list, at + ".x", b.X);
            Number(list, at + ".y", b.Y);
            Number(list, at + ".z", b.Z);
            Number(list, at + ".qx", b.Qx);
            Number(list, at + ".qy", b.Qy);
            Number(list, at + ".qz", b.Qz);
            Number(list, at + ".qw", b.Qw);
            Number(list, at + ".nMarkers", b.Markers.Length);
            for (int m = 0; m < b.Markers.Length; ++m)
            {
                string marker = at + ".Markers[" + m + "]";
                Number(list, marker + ".x", b.Markers[m].X);
                Number(list, marker + ".y", b.Markers[m].Y);
                Number(list, marker + ".z", b.Markers[m].Z);
                Number(list, marker + ".id", b.Markers[m].Id);
                Number(list, marker + ".size", b.Markers[m].SizeM);
            }
            Number(list, at + ".MeanError", b.MeanErrorM);
        }

        static void BodyModel(List<FieldValue> list, string at, RigidBodyModel b)
        {
            Text(list, at + ".Name", b.Name);
            Number(list, at + ".ID", b.Id);
            Number(list, at + ".parentID", b.ParentId);
            Number(list, at + ".offsetx", b.OffsetX);
            Number(list, at + ".offsety", b.OffsetY);
            Number(list, at + ".offsetz", b.OffsetZ);
        }

        static void Positions(List<FieldValue> list, string at, Marker[] markers)
        {
            for (int m = 0; m < markers.Length; ++m)
            {
                string marker = at + "Markers[" + m + "]";
                Number(list, marker + ".x", markers[m].X);
                Number(list, marker + ".y", markers[m].Y);
                Number(list, marker + ".z", markers[m].Z);
            }
        }

        static void Number(List<FieldValue> list, string name, double value)
        {
            list.Add(new FieldValue { Name = name, Value = value, Text = "" });
        }

        static void Text(List<FieldValue> list, string name, string text)
        {
            list.Add(new FieldValue { Name = name, Value = 0, Text = text });
        }
    }
}
