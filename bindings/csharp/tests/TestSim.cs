// The simulator fixture of the C suite (tests/capi/SimFixture.h), loaded
// through P/Invoke: a unicast server on a free loopback port, and what each
// frame and the model definitions hold, read natively from the scene.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

namespace KinlumeTests
{
    [StructLayout(LayoutKind.Sequential)]
    public unsafe struct Field
    {
        public fixed byte name[96];
        public double value;
        public fixed byte text[256];
    }

    public struct FieldValue
    {
        public string Name;
        public double Value;
        public string Text;

        public override string ToString() { return Name + " = " + Value.ToString("R") + " \"" + Text + "\""; }
    }

    public sealed class TestSim : IDisposable
    {
        const string Library = "kinlume_testsim";
        const int Capacity = 8192;

        [DllImport(Library)] static extern IntPtr testsim_start(int rate, int full);
        [DllImport(Library)] static extern void testsim_stop(IntPtr sim);
        [DllImport(Library)] static extern int testsim_command_port(IntPtr sim);
        [DllImport(Library)] static extern int testsim_frame_fields(IntPtr sim, int frame, [Out] Field[] fields, int capacity);
        [DllImport(Library)] static extern int testsim_model_fields(IntPtr sim, [Out] Field[] fields, int capacity);
        [DllImport(Library)] static extern int testsim_answer_text(IntPtr sim, string request, byte[] reply, int size);
        [DllImport(Library)] public static extern int testsim_open_descriptors();
        [DllImport(Library)] public static extern int testsim_threads();
        [DllImport(Library)] public static extern long testsim_native_offset(string record, string field);
        [DllImport(Library)] public static extern long testsim_native_size(string record);

        IntPtr m_Sim;
        readonly Field[] m_Buffer = new Field[Capacity];

        public TestSim(int rate, bool full = false)
        {
            m_Sim = testsim_start(rate, full ? 1 : 0);
            if (m_Sim == IntPtr.Zero) throw new InvalidOperationException("the simulator did not start");
            Port = testsim_command_port(m_Sim);
        }

        public int Port { get; private set; }

        public List<FieldValue> FrameFields(int frameNumber)
        {
            lock (m_Buffer) return Convert(testsim_frame_fields(m_Sim, frameNumber, m_Buffer, Capacity));
        }

        public List<FieldValue> ModelFields()
        {
            lock (m_Buffer) return Convert(testsim_model_fields(m_Sim, m_Buffer, Capacity));
        }

        public string Answer(string request)
        {
            var reply = new byte[256];
            if (testsim_answer_text(m_Sim, request, reply, reply.Length) == 0) return null;
            return Encoding.UTF8.GetString(reply, 0, Array.IndexOf(reply, (byte)0));
        }

        unsafe List<FieldValue> Convert(int count)
        {
            if (count < 0) throw new InvalidOperationException("more fields than " + Capacity);
            var list = new List<FieldValue>(count);
            for (int i = 0; i < count; ++i)
            {
                fixed (Field* f = &m_Buffer[i])
                    list.Add(new FieldValue { Name = Text(f->name, 96), Value = f->value, Text = Text(f->text, 256) });
            }
            return list;
        }

        static unsafe string Text(byte* p, int capacity)
        {
            int n = 0;
            while (n < capacity && p[n] != 0) ++n;
            return Encoding.UTF8.GetString(p, n);
        }

        public void Dispose()
        {
            if (m_Sim != IntPtr.Zero) testsim_stop(m_Sim);
            m_Sim = IntPtr.Zero;
        }
    }
}
