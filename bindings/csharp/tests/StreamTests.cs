// The client against the simulator: frames, server, commands, models.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Threading;
using Kinlume;

namespace KinlumeTests
{
    public static class StreamTests
    {
        const int Frames = 30;
        static readonly TimeSpan Patience = TimeSpan.FromSeconds(20);

        static Client Connect(TestSim sim)
        {
            return new Client(server: "127.0.0.1", local: "127.0.0.1", unicast: true, commandPort: sim.Port, dataPort: 0);
        }

        static long UtcNs() { return (DateTime.UtcNow - new DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind.Utc)).Ticks * 100; }

        // Mono's Stopwatch reads the monotonic clock that the library stamps with.
        internal static long MonotonicNs() { return (long)(Stopwatch.GetTimestamp() * (1e9 / Stopwatch.Frequency)); }

        [Case]
        public static void KeptFramesEqualTheSceneFieldByField()
        {
            using (var sim = new TestSim(240))
            {
                long utc0 = UtcNs(), mono0 = MonotonicNs();
                var kept = new List<Frame>();
                var threads = new List<int>();
                var enough = new ManualResetEventSlim();
                var later = new ManualResetEventSlim();
                int mainThread = Thread.CurrentThread.ManagedThreadId;
                int total = 0;
                using (var client = Connect(sim))
                {
                    client.FrameReceived += frame =>
                    {
                        lock (kept)
                        {
                            if (++total == Frames + 3) later.Set();
                            if (kept.Count == Frames) return;
                            kept.Add(frame);
                            threads.Add(Thread.CurrentThread.ManagedThreadId);
                            if (kept.Count == Frames) enough.Set();
                        }
                    };
                    Check.True(enough.Wait(Patience), "30 frames in 20 s");
                    // Compared once the stream has gone on: a kept frame is the handler's own.
                    Check.True(later.Wait(Patience), "frames after the kept ones");
                    lock (kept)
                    {
                        long utc1 = UtcNs(), mono1 = MonotonicNs();
                        for (int i = 0; i < kept.Count; ++i)
                        {
                            Frame f = kept[i];
                            string difference = FieldWalk.Compare(FieldWalk.Of(f), sim.FrameFields(f.FrameNumber));
                            Check.True(difference == null, "frame " + f.FrameNumber + ": " + difference);
                            Check.True(threads[i] != mainThread, "raised on the listener thread");
                            Check.True(i == 0 || !ReferenceEquals(kept[i - 1], f), "a new Frame per frame");
                            Check.True(f.ArrivalUtcNs >= utc0 && f.ArrivalUtcNs <= utc1, "ArrivalUtcNs within the run");
                            foreach (RigidBody b in f.RigidBodies)
                                Check.True(b.Tracked == (b.Qx != 0 || b.Qy != 0 || b.Qz != 0 || b.Qw != 0) && b.Tracked, "the simulator's bodies are tracked");
                            // The managed clock counts in 100 ns steps.
                            Check.True(f.ArrivalMonotonicNs >= mono0 - 1000 && f.ArrivalMonotonicNs <= mono1 + 1000,
                                "ArrivalMonotonicNs within the run: " + (f.ArrivalMonotonicNs - mono0) + " ns");
                        }
                    }

                    Frame polled = client.PollFrame();
                    Check.True(polled != null, "a polled frame");
                    string polledDifference = FieldWalk.Compare(FieldWalk.Of(polled), sim.FrameFields(polled.FrameNumber));
                    Check.True(polledDifference == null, "polled: " + polledDifference);
                    Check.True(polled.ArrivalUtcNs >= utc0 && polled.ArrivalUtcNs <= UtcNs(), "polled ArrivalUtcNs");
                }
            }
        }

        [Case]
        public static void AReusedFrameIsRefilledWithoutAllocating()
        {
            using (var sim = new TestSim(480))
            using (var client = Connect(sim))
            {
                long copying = AllocatedOverFrames(client, sim, false, out int copyOthers, out string copyDifference);
                long reusing = AllocatedOverFrames(client, sim, true, out int reuseOthers, out string reuseDifference);
                Check.True(copyDifference == null, "copied frame: " + copyDifference);
                Check.True(reuseDifference == null, "reused frame: " + reuseDifference);
                Check.Equal(50, copyOthers, "new frames of 50 copied");
                Check.Equal(0, reuseOthers, "frames that were not the reused one");
                if (copying >= 0)
                {
                    Check.True(copying > 50 * 1000, "a copied frame of this scene allocates: " + copying + " bytes in 50");
                    Check.True(reusing < 1024, "a reused frame allocates nothing: " + reusing + " bytes in 50");
                }
            }
        }

        // Bytes the listener thread allocated over 50 frames (after 10 to
        // warm up) that the handler only looks at; -1 where the runtime
        // cannot tell. The first frame is compared with the scene.
        static long AllocatedOverFrames(Client client, TestSim sim, bool reuse, out int others, out string difference)
        {
            client.ReuseFrame = reuse;
            Frame first = null;
            string firstDifference = null;
            int frames = 0, notFirst = 0;
            long allocated = 0;
            var enough = new ManualResetEventSlim();
            Action<Frame> handler = frame =>
            {
                if (enough.IsSet) return;
                ++frames;
                if (frames == 1) firstDifference = FieldWalk.Compare(FieldWalk.Of(frame), sim.FrameFields(frame.FrameNumber));
                if (frames == 10)
                {
                    first = frame;
                    allocated = ThreadAllocatedBytes();
                }
                if (frames > 10 && !ReferenceEquals(first, frame)) ++notFirst;
                if (frames == 60)
                {
                    long now = ThreadAllocatedBytes();
                    allocated = allocated < 0 ? -1 : now - allocated;
                    enough.Set();
                }
            };
            client.FrameReceived += handler;
            Check.True(enough.Wait(Patience), "60 frames");
            client.FrameReceived -= handler;
            others = notFirst;
            difference = firstDifference;
            return allocated;
        }

        // Bytes allocated on this thread, or -1 where the runtime cannot tell.
        static long ThreadAllocatedBytes()
        {
            var method = typeof(GC).GetMethod("GetAllocatedBytesForCurrentThread");
            return method != null ? (long)method.Invoke(null, null) : -1;
        }

        [Case]
        public static void TheServerIsTheSimulator()
        {
            using (var sim = new TestSim(240))
            using (var client = Connect(sim))
            {
                var first = new ManualResetEventSlim();
                client.FrameReceived += frame => first.Set();
                Check.True(first.Wait(Patience), "a frame");
                Server server = client.Server;
                var version = new byte[4];
                NativeVersion(version);
                var expected = new Version(version[0], version[1], version[2], version[3]);
                Check.Equal("kinlume-sim", server.Name, "Name");
                Check.Equal(expected, server.Version, "Version");
                Check.Equal(expected, server.ProtocolVersion, "ProtocolVersion");
                Check.True(server.HostPresent, "HostPresent");
                Check.Equal("127.0.0.1", server.Address, "Address");
            }
        }

        [System.Runtime.InteropServices.DllImport("kinlume", EntryPoint = "kinlume_version")]
        static extern void NativeVersion(byte[] version);

        [Case]
        public static void CommandsAnswerOrThrow()
        {
            using (var sim = new TestSim(60))
            using (var client = Connect(sim))
            {
                foreach (string request in new[] { "FrameRate", "Ping", "ProtocolVersion" })
                {
                    byte[] reply = client.Command(request, 10, 100);
                    string expected = sim.Answer(request);
                    Check.Equal(expected + "\0", System.Text.Encoding.UTF8.GetString(reply), "reply to " + request);
                }
                var refused = Check.Throws<RequestException>(() => client.Command("NoSuchRequest", 10, 100), "unknown request");
                Check.Equal(Result.NotRecognized, refused.Result, "refused request's result");
                Check.Equal("NoSuchRequest", refused.Request, "refused request");
                Check.Throws<ArgumentNullException>(() => client.Command(null), "null request");
                client.SendMessage("a one-way message");
            }

            int silentPort;
            using (var silent = new TestSim(1)) silentPort = silent.Port;
            using (var client = new Client(server: "127.0.0.1", local: "127.0.0.1", unicast: true, commandPort: silentPort))
            {
                var unanswered = Check.Throws<RequestException>(() => client.Command("FrameRate", 2, 20), "no server");
                Check.Equal(Result.Network, unanswered.Result, "unanswered request's result");
                Check.Throws<RequestException>(() => client.Models(), "models without a server");
                Check.True(client.PollFrame() == null, "no polled frame without a server");
            }
        }

        [Case]
        public static void ModelsEqualTheScene()
        {
            using (var sim = new TestSim(60))
            using (var client = Connect(sim))
            {
                Model[] models = client.Models();
                Check.True(models.Length > 0, "models");
                string difference = FieldWalk.Compare(FieldWalk.Of(models), sim.ModelFields());
                Check.True(difference == null, "models: " + difference);
            }
        }

        [Case]
        public static void HandlerExceptionsGoToErrorAndTheStreamGoesOn()
        {
            using (var sim = new TestSim(480))
            using (var client = Connect(sim))
            {
                var errors = new List<Exception>();
                int after = 0;
                var enough = new ManualResetEventSlim();
                client.Error += e => { lock (errors) errors.Add(e); };
                client.Error += e => { throw new InvalidOperationException("an Error handler that throws"); };
                client.FrameReceived += frame => { throw new FormatException("handler " + frame.FrameNumber); };
                client.FrameReceived += frame =>
                {
                    if (Interlocked.Increment(ref after) == 10) enough.Set();
                };
                Check.True(enough.Wait(Patience), "10 frames reach the handler after the throwing one");
                lock (errors)
                {
                    Check.True(errors.Count >= 9, errors.Count + " errors");
                    Check.True(errors[0] is FormatException && errors[0].Message.StartsWith("handler "), "the handler's exception");
                }
            }
        }

        [Case]
        public static void UnsubscribedHandlersGetNoFrames()
        {
            using (var sim = new TestSim(480))
            using (var client = Connect(sim))
            {
                int removed = 0, kept = 0;
                Action<Frame> counting = frame => Interlocked.Increment(ref removed);
                var enough = new ManualResetEventSlim();
                client.FrameReceived += counting;
                client.FrameReceived += frame => { if (Interlocked.Increment(ref kept) == 5) enough.Set(); };
                Check.True(enough.Wait(Patience), "5 frames");
                client.FrameReceived -= counting;
                int before = Volatile.Read(ref removed);
                enough.Reset();
                int target = Volatile.Read(ref kept) + 5;
                client.FrameReceived += frame => { if (Volatile.Read(ref kept) >= target) enough.Set(); };
                Check.True(enough.Wait(Patience), "5 more frames");
                // At most the frame that was being delivered while it was removed.
                Check.True(Volatile.Read(ref removed) <= before + 1, "a removed handler was called on");
            }
        }

        [Case]
        public static void AClientThatCannotStartThrows()
        {
            var e = Check.Throws<KinlumeException>(() => new Client(server: "127.0.0.1", local: "203.0.113.7", unicast: true),
                "a local address that is not this host's");
            Check.True(e.Result != Result.Ok, "a failure result");
            Check.Throws<ArgumentNullException>(() => new Client(server: null), "a null server");
            // A port is 16 bits wide: one above 65535 is refused, not wrapped.
            foreach (int port in new[] { 65536, 70000 })
            {
                var refused = Check.Throws<KinlumeException>(
                    () => new Client(server: "127.0.0.1", local: "127.0.0.1", unicast: true, commandPort: port), "command port " + port);
                Check.Equal(Result.InvalidArgument, refused.Result, "command port " + port);
                refused = Check.Throws<KinlumeException>(
                    () => new Client(server: "127.0.0.1", local: "127.0.0.1", unicast: true, dataPort: port), "data port " + port);
                Check.Equal(Result.InvalidArgument, refused.Result, "data port " + port);
            }
        }

        // The longest text whose datagram UDP over IPv4 sends is sent (the
        // simulator refuses it as unknown: it arrived); one more is refused
        // before anything is sent, as is a far longer one.
        [Case]
        public static void TextsUpToTheLongestDatagramAreSent()
        {
            using (var sim = new TestSim(60))
            using (var client = Connect(sim))
            {
                string longest = new string('c', Defaults.MaxMessageLength);
                var refused = Check.Throws<RequestException>(() => client.Command(longest, 3, 1000), "the longest text");
                Check.Equal(Result.NotRecognized, refused.Result, "the longest text arrived");
                client.SendMessage(longest);
                foreach (string text in new[] { longest + "c", new string('c', 200000) })
                {
                    var tooLong = Check.Throws<RequestException>(() => client.Command(text, 3, 1000), text.Length + " characters");
                    Check.Equal(Result.InvalidArgument, tooLong.Result, text.Length + " characters");
                    Check.True(tooLong.Message.Length < 300, "the message quotes only the request's start");
                    var notSent = Check.Throws<KinlumeException>(() => client.SendMessage(text), text.Length + " characters");
                    Check.Equal(Result.InvalidArgument, notSent.Result, "message of " + text.Length + " characters");
                }
            }
        }
    }
}
