// The C# package in a few lines: print the server, its models and a second
// of rigid bodies.
//   mcs -r:<prefix>/lib/cli/kinlume/Kinlume.Net.dll Minimal.cs
//   MONO_PATH=<prefix>/lib/cli/kinlume LD_LIBRARY_PATH=<prefix>/lib mono Minimal.exe [server [command-port [unicast]]]
// Try it against a simulated server (kinlume-sim --unicast --command-port 3000 &)
// with the arguments 127.0.0.1 3000 unicast on the run line above.
using System;
using System.Threading;

public static class Minimal
{
    public static int Main(string[] args)
    {
        string server = args.Length > 0 ? args[0] : "127.0.0.1";
        int port = args.Length > 1 ? int.Parse(args[1]) : Kinlume.Defaults.CommandPort;
        bool unicast = args.Length > 2 && args[2] == "unicast";
        int frames = 0;
        using (var client = new Kinlume.Client(server: server, local: "127.0.0.1", unicast: unicast, commandPort: port))
        {
            Console.WriteLine("Server: " + client.Server.Name + " " + client.Server.Version);
            client.Error += e => Console.Error.WriteLine("handler failed: " + e.Message);
            client.FrameReceived += frame =>   // on the library's listener thread
            {
                Interlocked.Increment(ref frames);
                string timecode = Kinlume.Timecode.Format(frame.Timecode, frame.TimecodeSubframe);
                foreach (var body in frame.RigidBodies)
                {
                    var angles = Kinlume.Euler.QuatToEuler(body.Qx, body.Qy, body.Qz, body.Qw, Kinlume.EulerOrder.XYZs);
                    Console.WriteLine($"{frame.FrameNumber} {timecode} body {body.Id} {body.X:F3} {body.Y:F3} {body.Z:F3}" +
                        $" angles {angles.First:F2} {angles.Second:F2} {angles.Third:F2}");
                }
            };
            byte[] reply = client.Command("FrameRate");
            Console.WriteLine("FrameRate: " + System.Text.Encoding.UTF8.GetString(reply).TrimEnd('\0'));
            foreach (Kinlume.Model model in client.Models()) Console.WriteLine(model.Kind + " \"" + model.Name + "\"");
            Thread.Sleep(1000);
        }
        Console.WriteLine(frames + " frames");
        return frames > 0 ? 0 : 2;
    }
}
