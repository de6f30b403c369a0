using System;

namespace Kinlume
{
    // The server of a connection, as its ping reply described it.
    public sealed class Server
    {
        public string Name { get; private set; }              // the server application
        public Version Version { get; private set; }          // of the server application
        public Version ProtocolVersion { get; private set; }  // that the server speaks
        public bool HostPresent { get; private set; }         // the server has answered
        public string HostName { get; private set; }          // from a reverse lookup, or ""
        public string Address { get; private set; }           // dotted quad

        internal static unsafe Server From(ref ServerRecord r)
        {
            fixed (ServerRecord* p = &r)
            {
                return new Server
                {
                    Name = NativeText.Read(p->HostApp, 256),
                    Version = new Version(p->HostAppVersion[0], p->HostAppVersion[1], p->HostAppVersion[2],
                        p->HostAppVersion[3]),
                    ProtocolVersion = new Version(p->KinlumeVersion[0], p->KinlumeVersion[1], p->KinlumeVersion[2],
                        p->KinlumeVersion[3]),
                    HostPresent = p->HostPresent != 0,
                    HostName = NativeText.Read(p->HostComputerName, 256),
                    Address = p->HostComputerAddress[0] + "." + p->HostComputerAddress[1] + "." +
                        p->HostComputerAddress[2] + "." + p->HostComputerAddress[3],
                };
            }
        }
    }
}
