using System;
using System.Collections.Generic;

namespace Kinlume
{
    public enum ModelKind
    {
        MarkerSet = 0,
        RigidBody = 1,
        Skeleton = 2,
    }

    // One model definition of the server.
    public abstract class Model
    {
        public abstract ModelKind Kind { get; }
        public string Name { get; internal set; }
    }

    public sealed class MarkerSetModel : Model
    {
        public override ModelKind Kind { get { return ModelKind.MarkerSet; } }
        public string[] MarkerNames { get; internal set; }
    }

    public sealed class RigidBodyModel : Model
    {
        public override ModelKind Kind { get { return ModelKind.RigidBody; } }
        public int Id { get; internal set; }
        public int ParentId { get; internal set; }
        public float OffsetX { get; internal set; }
        public float OffsetY { get; internal set; }
        public float OffsetZ { get; internal set; }
    }

    public sealed class SkeletonModel : Model
    {
        public override ModelKind Kind { get { return ModelKind.Skeleton; } }
        public int Id { get; internal set; }
        public RigidBodyModel[] RigidBodies { get; internal set; }
    }

    // Reads a kinlume_data_descriptions list; entries of a kind this library
    // does not know are left out.
    internal static unsafe class ModelReader
    {
        internal static Model[] Read(IntPtr list)
        {
            byte* p = (byte*)list;
            int count = Math.Min(Math.Max(*(int*)p, 0), DescriptionLayout.MaxDescriptions);
            var models = new List<Model>(count);
            for (int i = 0; i < count; ++i)
            {
                byte* entry = p + DescriptionLayout.Entries + i * DescriptionLayout.EntrySize;
                int type = *(int*)entry;
                byte* description = *(byte**)(entry + IntPtr.Size);
                if (description == null) continue;
                if (type == (int)ModelKind.MarkerSet)
                {
                    int markers = Math.Max(*(int*)(description + DescriptionLayout.MarkerSetCount), 0);
                    byte** names = *(byte***)(description + DescriptionLayout.MarkerSetNames);
                    var markerNames = new string[names != null ? markers : 0];
                    for (int m = 0; m < markerNames.Length; ++m)
                        markerNames[m] = names[m] != null ? NativeText.Read(names[m], int.MaxValue) : string.Empty;
                    models.Add(new MarkerSetModel
                    {
                        Name = NativeText.Read(description, DescriptionLayout.NameLength),
                        MarkerNames = markerNames,
                    });
                }
                else if (type == (int)ModelKind.RigidBody)
                {
                    models.Add(Body(description));
                }
                else if (type == (int)ModelKind.Skeleton)
                {
                    int bodies = Math.Min(Math.Max(*(int*)(description + DescriptionLayout.NameLength + 4), 0),
                        DescriptionLayout.MaxSkeletonBodies);
                    var array = new RigidBodyModel[bodies];
                    for (int b = 0; b < bodies; ++b)
                        array[b] = Body(description + DescriptionLayout.SkeletonBodies + b * DescriptionLayout.BodySize);
                    models.Add(new SkeletonModel
                    {
                        Name = NativeText.Read(description, DescriptionLayout.NameLength),
                        Id = *(int*)(description + DescriptionLayout.NameLength),
                        RigidBodies = array,
                    });
                }
            }
            return models.ToArray();
        }

        static RigidBodyModel Body(byte* d)
        {
            int* fields = (int*)(d + DescriptionLayout.NameLength);
            return new RigidBodyModel
            {
                Name = NativeText.Read(d, DescriptionLayout.NameLength),
                Id = fields[0],
                ParentId = fields[1],
                OffsetX = *(float*)(fields + 2),
                OffsetY = *(float*)(fields + 3),
                OffsetZ = *(float*)(fields + 4),
            };
        }
    }
}
