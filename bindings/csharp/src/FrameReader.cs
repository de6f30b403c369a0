using System;
using System.Runtime.CompilerServices;

namespace Kinlume
{
    // Copies a native frame record into a Frame. Every count is bounded by
    // its record's capacity and a missing array reads as empty. With `reuse`
    // the previous Frame and its arrays are filled again wherever the counts
    // allow, so that a steady stream allocates nothing, and each section is
    // copied only when a handler reads it (the copy of every section cost
    // more than the native decode of the frame).
    internal sealed unsafe class FrameReader
    {
        Frame m_Reused;
        readonly byte[][] m_NameBytes = new byte[FrameLayout.MaxMarkerSets][];
        readonly string[] m_Names = new string[FrameLayout.MaxMarkerSets];

        internal Frame Read(IntPtr record, bool reuse)
        {
            byte* p = (byte*)record;
            Frame frame = reuse ? (m_Reused ?? (m_Reused = new Frame())) : new Frame();
            frame.FrameNumber = *(int*)(p + FrameLayout.iFrame);
            frame.LatencyMs = *(float*)(p + FrameLayout.fLatency);
            frame.Timecode = *(uint*)(p + FrameLayout.PackedTimecode);
            frame.TimecodeSubframe = *(uint*)(p + FrameLayout.Subframe);
            frame.ArrivalUtcNs = 0;
            frame.ArrivalMonotonicNs = 0;
            if (reuse)
            {
                frame.m_Reader = this;
                frame.m_Record = record;
                frame.m_Pending = FrameSections.All;
            }
            else
            {
                ReadSection(frame, record, FrameSections.All, false);
            }
            return frame;
        }

        // After the handlers of a reused frame: its record is the library's again.
        internal static void Release(Frame frame) { frame.m_Record = IntPtr.Zero; }

        internal void ReadSection(Frame frame, IntPtr record, FrameSections sections, bool reuse)
        {
            byte* p = (byte*)record;
            if ((sections & FrameSections.MarkerSets) != 0)
            {
                int sets = Clamp(*(int*)(p + FrameLayout.nMarkerSets), FrameLayout.MaxMarkerSets);
                var setRecords = (MarkerSetRecord*)(p + FrameLayout.MarkerSets);
                MarkerSet[] markerSets = frame.m_MarkerSets = Sized(frame.m_MarkerSets, sets, reuse);
                for (int i = 0; i < sets; ++i)
                {
                    MarkerSet set = markerSets[i] ?? (markerSets[i] = new MarkerSet());
                    MarkerSetRecord* r = setRecords + i;
                    if (m_NameBytes[i] == null) m_NameBytes[i] = Array.Empty<byte>();
                    set.Name = NativeText.ReadCached(r->MarkerSetName, 256, ref m_NameBytes[i], ref m_Names[i]);
                    set.Markers = Positions(set.Markers, r->Markers, r->nMarkers, reuse);
                }
            }

            if ((sections & FrameSections.OtherMarkers) != 0)
            {
                frame.m_OtherMarkers = Positions(frame.m_OtherMarkers, *(float**)(p + FrameLayout.OtherMarkers),
                    *(int*)(p + FrameLayout.nOtherMarkers), reuse);
            }

            if ((sections & FrameSections.RigidBodies) != 0)
            {
                int bodies = Clamp(*(int*)(p + FrameLayout.nRigidBodies), FrameLayout.MaxRigidBodies);
                var bodyRecords = (RigidBodyRecord*)(p + FrameLayout.RigidBodies);
                frame.m_RigidBodies = Bodies(frame.m_RigidBodies, bodyRecords, bodies, reuse);
            }

            if ((sections & FrameSections.Skeletons) != 0)
            {
                int skeletons = Clamp(*(int*)(p + FrameLayout.nSkeletons), FrameLayout.MaxSkeletons);
                var skeletonRecords = (SkeletonRecord*)(p + FrameLayout.Skeletons);
                Skeleton[] skeletonArray = frame.m_Skeletons = Sized(frame.m_Skeletons, skeletons, reuse);
                for (int i = 0; i < skeletons; ++i)
                {
                    Skeleton skeleton = skeletonArray[i] ?? (skeletonArray[i] = new Skeleton());
                    SkeletonRecord* r = skeletonRecords + i;
                    skeleton.Id = r->ID;
                    int count = r->RigidBodies != null ? Math.Max(r->nRigidBodies, 0) : 0;
                    skeleton.RigidBodies = Bodies(skeleton.RigidBodies, r->RigidBodies, count, reuse);
                }
            }

            if ((sections & FrameSections.LabeledMarkers) != 0)
            {
                int labeled = Clamp(*(int*)(p + FrameLayout.nMarkers), FrameLayout.MaxLabeledMarkers);
                var labeledRecords = (LabeledMarkerRecord*)(p + FrameLayout.LabeledMarkers);
                Marker[] labeledMarkers = frame.m_LabeledMarkers = Sized(frame.m_LabeledMarkers, labeled, reuse);
                for (int i = 0; i < labeled; ++i)
                {
                    LabeledMarkerRecord* r = labeledRecords + i;
                    ref Marker marker = ref labeledMarkers[i];
                    marker.m_X = r->x;
                    marker.m_Y = r->y;
                    marker.m_Z = r->z;
                    marker.m_Id = r->ID;
                    marker.m_Size = r->size;
                }
            }
        }

        static RigidBody[] Bodies(RigidBody[] old, RigidBodyRecord* records, int count, bool reuse)
        {
            RigidBody[] bodies = Sized(old, count, reuse);
            for (int i = 0; i < count; ++i)
            {
                RigidBody body = bodies[i] ?? (bodies[i] = new RigidBody());
                RigidBodyRecord* r = records + i;
                body.Id = r->ID;
                body.X = r->x;
                body.Y = r->y;
                body.Z = r->z;
                body.Qx = r->qx;
                body.Qy = r->qy;
                body.Qz = r->qz;
                body.Qw = r->qw;
                body.MeanErrorM = r->MeanError;
                int markers = r->Markers != null ? Clamp(r->nMarkers, FrameLayout.MaxBodyMarkers) : 0;
                Marker[] array = body.Markers = Sized(body.Markers, markers, reuse);
                for (int m = 0; m < markers; ++m)
                {
                    float* at = r->Markers + 3 * m;
                    ref Marker marker = ref array[m];
                    marker.m_X = at[0];
                    marker.m_Y = at[1];
                    marker.m_Z = at[2];
                    marker.m_Id = r->MarkerIdArray != null ? r->MarkerIdArray[m] : -1;
                    marker.m_Size = r->MarkerSizeArray != null ? r->MarkerSizeArray[m] : -1f;
                }
            }
            return bodies;
        }

        static Marker[] Positions(Marker[] old, float* positions, int count, bool reuse)
        {
            if (positions == null || count < 0) count = 0;
            Marker[] markers = Sized(old, count, reuse);
            for (int m = 0; m < count; ++m)
            {
                float* at = positions + 3 * m;
                ref Marker marker = ref markers[m];
                marker.m_X = at[0];
                marker.m_Y = at[1];
                marker.m_Z = at[2];
                marker.m_Id = -1;
                marker.m_Size = -1f;
            }
            return markers;
        }

        // The old array when it may be refilled and has the size, else a new one.
        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        static T[] Sized<T>(T[] old, int count, bool reuse)
        {
            if (reuse && old != null && old.Length == count) return old;
            return count == 0 ? Array.Empty<T>() : new T[count];
        }

        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        static int Clamp(int count, int capacity) { return count < 0 ? 0 : count > capacity ? capacity : count; }
    }
}
