// Disposal: from inside a handler, by the finalizer, and a thousand times.
using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Threading;
using Kinlume;

namespace KinlumeTests
{
    public static class LifecycleTests
    {
        static readonly TimeSpan Patience = TimeSpan.FromSeconds(20);

        static Client Connect(TestSim sim)
        {
            return new Client(server: "127.0.0.1", local: "127.0.0.1", unicast: true, commandPort: sim.Port);
        }

        // Waits until the process is back to `threads` threads: a listener
        // let go from inside its callback ends just after, on its own.
        static bool ThreadsReturnTo(int threads)
        {
            var until = DateTime.UtcNow + Patience;
            while (TestSim.testsim_threads() > threads)
            {
                if (DateTime.UtcNow > until) return false;
                Thread.Sleep(5);
            }
            return true;
        }

        [Case]
        public static void DisposeInsideAHandler()
        {
            using (var sim = new TestSim(480))
            {
                int threads = TestSim.testsim_threads();
                int descriptors = TestSim.testsim_open_descriptors();
                var client = Connect(sim);
                int frames = 0, later = 0, afterDispose = 0;
                var disposed = new ManualResetEventSlim();
                client.FrameReceived += frame =>
                {
                    if (disposed.IsSet)
                    {
                        Interlocked.Increment(ref afterDispose);
                        return;
                    }
                    if (++frames == 3)
                    {
                        client.Dispose();
                        client.Dispose();  // a second time is nothing
                        disposed.Set();
                    }
                };
                // The handlers of the frame being delivered still run.
                client.FrameReceived += frame => { if (disposed.IsSet) Interlocked.Increment(ref later); };
                Check.True(disposed.Wait(Patience), "disposed in a handler");
                Check.True(ThreadsReturnTo(threads), "threads back to " + threads + ", now " + TestSim.testsim_threads());
                Check.Equal(1, Volatile.Read(ref later), "handlers after the disposing one, for its frame");
                Check.Equal(0, Volatile.Read(ref afterDispose), "frames after the disposal");
                Check.Equal(descriptors, TestSim.testsim_open_descriptors(), "descriptors");
                Check.True(client.IsReleased, "the native client is released");
                Check.Throws<ObjectDisposedException>(() => client.Command("FrameRate"), "a command after Dispose");
                Check.Throws<ObjectDisposedException>(() => { var s = client.Server; }, "the server after Dispose");
            }
        }

        [Case]
        public static void AnAbandonedClientIsReleasedByTheFinalizer()
        {
            using (var sim = new TestSim(480))
            {
                int threads = TestSim.testsim_threads();
                var streaming = new ManualResetEventSlim();
                WeakReference abandoned = AbandonOnAThreadOfItsOwn(sim, streaming);
                Check.True(streaming.Wait(Patience), "the abandoned client streamed");
                // Nothing refers to the client any more: a few rounds of
                // collection and finalization release it (each round's
                // finalizers may make more garbage).
                for (int i = 0; i < 20 && abandoned.IsAlive; ++i)
                {
                    GC.Collect();
                    GC.WaitForPendingFinalizers();
                }
                Check.True(!abandoned.IsAlive, "the abandoned client was collected");
                // The native client's release itself: its listener threads end.
                Check.True(ThreadsReturnTo(threads), "threads back to " + threads + ", now " + TestSim.testsim_threads());
            }
        }

        // The client is made and dropped on a thread that has ended before the
        // collection: Mono scans stacks conservatively, and a stale slot of
        // the test's own stack (or a register) could keep it alive for as
        // long as the test runs, on a slow machine more often than not.
        static WeakReference AbandonOnAThreadOfItsOwn(TestSim sim, ManualResetEventSlim streaming)
        {
            WeakReference abandoned = null;
            var maker = new Thread(() => abandoned = Abandon(sim, streaming));
            maker.Start();
            maker.Join();
            return abandoned;
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static WeakReference Abandon(TestSim sim, ManualResetEventSlim streaming)
        {
            var client = Connect(sim);
            client.FrameReceived += frame => streaming.Set();
            return new WeakReference(client);
        }

        [Case]
        public static void AThousandLifecyclesLeaveNothingBehind()
        {
            using (var sim = new TestSim(1000))
            {
                // One to warm up what a first client starts once per process.
                using (var warm = Connect(sim)) warm.Command("Ping", 10, 100);
                int threads = TestSim.testsim_threads();
                int descriptors = TestSim.testsim_open_descriptors();
                const int Workers = 10, Each = 100;
                var failures = new List<string>();
                var handles = new List<WeakReference>();
                int framesSeen = 0;
                var workers = new Thread[Workers];
                for (int w = 0; w < Workers; ++w)
                {
                    workers[w] = new Thread(() =>
                    {
                        for (int i = 0; i < Each; ++i)
                        {
                            try
                            {
                                var client = Connect(sim);
                                client.FrameReceived += frame => Interlocked.Increment(ref framesSeen);
                                // Every tenth is disposed from inside its handler.
                                if (i % 10 == 0)
                                {
                                    var gone = new ManualResetEventSlim();
                                    client.FrameReceived += frame => { client.Dispose(); gone.Set(); };
                                    if (!gone.Wait(Patience)) throw new TimeoutException("no frame to dispose in");
                                }
                                client.Dispose();
                                if (!client.IsReleased) throw new InvalidOperationException("not released");
                                lock (handles) handles.Add(new WeakReference(client));
                            }
                            catch (Exception e)
                            {
                                lock (failures) failures.Add(e.Message);
                            }
                        }
                    });
                    workers[w].Start();
                }
                foreach (Thread t in workers) t.Join();
                Check.True(failures.Count == 0, failures.Count + " failures, first: " + (failures.Count > 0 ? failures[0] : ""));
                Check.Equal(Workers * Each, handles.Count, "lifecycles");
                Check.True(ThreadsReturnTo(threads), "threads back to " + threads + ", now " + TestSim.testsim_threads());
                Check.Equal(descriptors, TestSim.testsim_open_descriptors(), "descriptors");
                GC.Collect();
                GC.WaitForPendingFinalizers();
                GC.Collect();
                int alive = 0;
                foreach (WeakReference r in handles) if (r.IsAlive) ++alive;
                Check.Equal(0, alive, "clients still reachable after their lifecycle");
                Check.True(framesSeen > 0, "frames reached the clients");
            }
        }
    }
}
