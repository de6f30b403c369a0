// CPU per studio frame of the C# event, as a ratio to the native C++
// callback (and the C callback) measured in the same run, on the same
// simulated stream: each figure is the listener thread's own CPU clock over
// the same frames, so the simulator's threads never count.
//   mono BenchEvent.exe [repetitions]
using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.InteropServices;
using System.Threading;
using Kinlume;

public static class BenchEvent
{
    const string Helper = "kinlume_bindings_bench";
    [DllImport(Helper)] static extern double bench_cpp_callback_ns(int port, int warmup, int frames);
    [DllImport(Helper)] static extern double bench_c_callback_ns(int port, int warmup, int frames);
    [DllImport(Helper)] static extern long bench_thread_cpu_ns();
    [DllImport("kinlume_testsim")] static extern IntPtr testsim_start_scene(int rate, int rigidBodies, int markersPerBody,
        int skeletons, int skeletonBodies, int markerSets, int labeledMarkers, int otherMarkers);
    [DllImport("kinlume_testsim")] static extern void testsim_stop(IntPtr sim);
    [DllImport("kinlume_testsim")] static extern int testsim_command_port(IntPtr sim);

    const int Warmup = 200, Frames = 2000, Rate = 1000;

    static double CSharpEventNs(int port, bool reuse)
    {
        int seen = 0;
        long start = 0, end = 0;
        float sum = 0;
        var done = new ManualResetEventSlim();
        using (var client = new Client(server: "127.0.0.1", local: "127.0.0.1", unicast: true, commandPort: port, dataPort: 0))
        {
            client.ReuseFrame = reuse;
            client.FrameReceived += frame =>
            {
                if (done.IsSet) return;
                foreach (RigidBody body in frame.RigidBodies) sum += body.X + body.Qw;
                ++seen;
                if (seen == Warmup) start = bench_thread_cpu_ns();
                if (seen == Warmup + Frames)
                {
                    end = bench_thread_cpu_ns();
                    done.Set();
                }
            };
            if (!done.Wait(TimeSpan.FromSeconds(30))) return -1;
        }
        return (double)(end - start) / Frames + sum * 0;
    }

    public static int Main(string[] args)
    {
        int repetitions = args.Length > 0 ? int.Parse(args[0]) : 7;
        // The studio frame of the other benchmarks: 4 marker sets, 100 other
        // markers, 30 rigid bodies of 6 markers, 4 skeletons of 21 segments,
        // 300 labeled markers.
        IntPtr sim = testsim_start_scene(Rate, 30, 6, 4, 21, 4, 300, 100);
        if (sim == IntPtr.Zero)
        {
            Console.Error.WriteLine("the simulator did not start");
            return 1;
        }
        int port = testsim_command_port(sim);
        var figures = new Dictionary<string, List<double>>
        {
            { "C++ callback", new List<double>() }, { "C callback", new List<double>() },
            { "C# event", new List<double>() }, { "C# event, ReuseFrame", new List<double>() },
        };
        try
        {
            for (int r = 0; r < repetitions; ++r)
            {
                // Interleaved, so that a change of the machine's load reaches every kind alike.
                figures["C++ callback"].Add(bench_cpp_callback_ns(port, Warmup, Frames));
                figures["C callback"].Add(bench_c_callback_ns(port, Warmup, Frames));
                figures["C# event"].Add(CSharpEventNs(port, false));
                figures["C# event, ReuseFrame"].Add(CSharpEventNs(port, true));
            }
        }
        finally
        {
            testsim_stop(sim);
        }
        if (figures.Values.Any(list => list.Any(ns => ns < 0)))
        {
            Console.Error.WriteLine("a run received too few frames");
            return 1;
        }
        // Each kind's ratio to the C++ callback of the same repetition, then
        // the median of those: the machine's load changes less within one
        // repetition than across the run.
        List<double> baseline = figures["C++ callback"];
        Console.WriteLine("CPU of the listener thread per studio frame ({0} frames at {1} Hz, {2} repetitions):", Frames, Rate, repetitions);
        Console.WriteLine("  {0,-22} {1,12} {2,12} {3,14}", "", "median ns", "lowest ns", "ratio (median)");
        foreach (var kind in figures)
        {
            var ratios = kind.Value.Select((ns, r) => ns / baseline[r]).ToList();
            Console.WriteLine("  {0,-22} {1,12:F0} {2,12:F0} {3,14:F2}", kind.Key, Median(kind.Value), kind.Value.Min(), Median(ratios));
        }
        return 0;
    }

    static double Median(List<double> values)
    {
        var sorted = values.OrderBy(v => v).ToList();
        return sorted[sorted.Count / 2];
    }
}
