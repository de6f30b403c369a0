using System;
using System.Runtime.InteropServices;

namespace Kinlume
{
    // The native result codes.
    public enum Result
    {
        Ok = 0,
        Internal = 1,         // already initialized, or a reply of an unexpected type
        Network = 3,          // network or server failure, no reply, no server known
        NotRecognized = 4,    // the server did not recognise the request
        NoCore = -1,          // no client, or not initialized
        InvalidArgument = -2, // a missing argument, a port above 65535, a text longer than Defaults.MaxMessageLength
    }

    // A native operation failed; Result says how. The message ends with the
    // result's number and the library's words for it, as every interface
    // of the library writes them: "cannot connect to 127.0.0.1: result 3 (...)".
    public class KinlumeException : Exception
    {
        public KinlumeException(string message, Result result)
            : base(message + ": result " + (int)result + " (" + ResultText(result) + ")")
        {
            Result = result;
        }

        public Result Result { get; private set; }

        // The library's words for a result code (kinlume_result_text).
        public static string ResultText(Result result)
        {
            return Marshal.PtrToStringAnsi(Native.kinlume_result_text((int)result));
        }
    }

    // A request that the server refused (Result.NotRecognized), did not
    // answer (Result.Network), or that was not sent (Result.InvalidArgument:
    // longer than Defaults.MaxMessageLength).
    public class RequestException : KinlumeException
    {
        const int QuotedLength = 64;

        public RequestException(string request, Result result)
            : base("request \"" + Quoted(request) + "\" " + (result == Result.NotRecognized ? "refused" : "failed"), result)
        {
            Request = request;
        }

        public string Request { get; private set; }

        // A long request would flood the message: its start is enough.
        static string Quoted(string request)
        {
            return request.Length <= QuotedLength ? request : request.Substring(0, QuotedLength) + "...";
        }
    }
}
