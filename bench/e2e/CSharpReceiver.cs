// The C# package's receiver program of the end-to-end benchmark (the
// protocol is in bench/e2e/Helpers.h): one client at a time, whose
// FrameReceived handler takes each frame's latency from its timecode (the
// sequence number) and subframe (the low 32 bits of its CLOCK_MONOTONIC send
// time in ns) and reads every rigid body's X and Qw, as the native receivers
// do; with "reuse" the client's
// ReuseFrame is set. CPU is this process's; allocations are the heap
// counter's (preloaded, its path the first argument) and the listener
// thread's managed bytes.
//   mono CSharpReceiver.exe <libkinlume_heap_counter.so>
using System;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Kinlume;

public static class CSharpReceiver
{
    const uint Unseen = 0xFFFFFFFF;
    const int QuietMs = 50, FirstFrameMs = 10000;

    [StructLayout(LayoutKind.Sequential)]
    struct TimeSpec { public long Seconds, Nanoseconds; }
    [StructLayout(LayoutKind.Sequential)]
    struct Usage
    {
        public long UserSeconds, UserMicroseconds, SystemSeconds, SystemMicroseconds;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 14)] public long[] Rest;
    }
    [DllImport("libc"), System.Security.SuppressUnmanagedCodeSecurity]
    static extern int clock_gettime(int clock, out TimeSpec time);
    [DllImport("libc")] static extern int getrusage(int who, out Usage usage);

    delegate long Count();
    static Count s_Heap = () => -1;

    static uint[] s_Latency;
    static int s_Count, s_Expected;
    static long s_Last, s_FirstBytes, s_LastBytes;
    static readonly ManualResetEventSlim s_Done = new ManualResetEventSlim();
    static long MonotonicNs()
    {
        TimeSpec now;
        clock_gettime(1, out now);  // CLOCK_MONOTONIC, the clock of the send times
        return now.Seconds * 1000000000L + now.Nanoseconds;
    }

    static double CpuNs()
    {
        Usage usage;
        getrusage(0, out usage);
        return (usage.UserSeconds + usage.SystemSeconds) * 1e9 + (usage.UserMicroseconds + usage.SystemMicroseconds) * 1e3;
    }

    static float s_Used;

    static void Take(Frame frame)
    {
        long now = MonotonicNs();
        float sum = 0;
        foreach (RigidBody body in frame.RigidBodies) sum += body.X + body.Qw;
        s_Used += sum;
        uint sequence = frame.Timecode;
        if (sequence >= s_Latency.Length || s_Latency[sequence] != Unseen) return;
        s_Latency[sequence] = unchecked((uint)(now - frame.TimecodeSubframe));
        s_Last = now;
        long bytes = GC.GetAllocatedBytesForCurrentThread();
        if (s_Count == 0) s_FirstBytes = bytes;
        s_LastBytes = bytes;
        if (++s_Count >= s_Expected) s_Done.Set();
    }

    static void Reply(string line)
    {
        Console.Out.Write(line + "\n");
        Console.Out.Flush();
    }

    static void Measure(int expected)
    {
        s_Latency = new uint[s_Latency.Length];
        for (int i = 0; i < s_Latency.Length; ++i) s_Latency[i] = Unseen;
        s_Count = 0;
        s_Expected = expected;
        s_Done.Reset();
        double cpu = CpuNs();
        long heap = s_Heap();
        Reply("go");
        int waited = 0;
        while (!s_Done.Wait(QuietMs))
        {
            waited += QuietMs;
            if (Volatile.Read(ref s_Count) == 0 && waited < FirstFrameMs) continue;
            if (Volatile.Read(ref s_Count) == 0 || MonotonicNs() - Volatile.Read(ref s_Last) > QuietMs * 1000000L) break;
        }
        cpu = CpuNs() - cpu;
        long allocations = heap >= 0 ? s_Heap() - heap : -1;
        int count = Volatile.Read(ref s_Count);
        // The managed bytes between the first frame and the last, per frame, times the frames.
        long managed = count > 1 ? (s_LastBytes - s_FirstBytes) * count / (count - 1) : 0;
        Reply(string.Format("done {0} {1:F0} {2} {3}", count, cpu, allocations, managed));
        var pairs = new StringBuilder("lat");
        for (int i = 0; i < s_Latency.Length; ++i)
        {
            if (s_Latency[i] != Unseen) pairs.Append(' ').Append(i).Append(' ').Append(s_Latency[i]);
        }
        Reply(pairs.ToString());
    }

    public static int Main(string[] args)
    {
        if (args.Length > 0)
        {
            IntPtr library = dlopen(args[0], 2);
            IntPtr function = library != IntPtr.Zero ? dlsym(library, "kinlume_heap_allocations") : IntPtr.Zero;
            if (function != IntPtr.Zero) s_Heap = Marshal.GetDelegateForFunctionPointer<Count>(function);
        }
        Client client = null;
        Reply("ready");
        string line;
        while ((line = Console.In.ReadLine()) != null)
        {
            string[] words = line.Split(new[] { ' ' }, StringSplitOptions.RemoveEmptyEntries);
            if (words.Length == 0) continue;
            if (words[0] == "open" && words.Length == 6)
            {
                try
                {
                    s_Latency = new uint[int.Parse(words[5])];
                    client = new Client(server: "127.0.0.1", local: "127.0.0.1", unicast: words[2] == "1",
                        commandPort: int.Parse(words[3]), dataPort: int.Parse(words[4]));
                    client.ReuseFrame = words[1] == "reuse";
                    client.FrameReceived += Take;
                    Reply("ok");
                }
                catch (Exception e)
                {
                    Reply("error " + e.Message);
                }
            }
            else if (words[0] == "measure" && client != null)
            {
                Measure(int.Parse(words[1]));
            }
            else if (words[0] == "close" && client != null)
            {
                client.Dispose();
                client = null;
                Reply("ok");
            }
            else
            {
                Reply("error unknown command");
            }
        }
        // The benchmark has gone (its end of the pipe closed): so does this
        // program, with whatever client is still open.
        if (client != null) client.Dispose();
        Environment.Exit(0);
        return 0;
    }

    [DllImport("libdl.so.2")] static extern IntPtr dlopen(string path, int flags);
    [DllImport("libdl.so.2")] static extern IntPtr dlsym(IntPtr library, string name);
}
