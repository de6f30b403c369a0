using System.Reflection;
using System.Runtime.CompilerServices;

[assembly: AssemblyTitle("Kinlume")]
[assembly: AssemblyDescription("Motion-capture streaming client: the Kinlume native library for .NET")]
[assembly: InternalsVisibleTo("KinlumeTests")]
