using System;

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
        InvalidArgument = -2, // a missing argument
    }

    // A native operation failed; Result says how.
    public class KinlumeException : Exception
    {
        public KinlumeException(string message, Result result) : base(message + " (" + result + ")")
        {
            Result = result;
        }

        public Result Result { get; private set; }
    }

    // A request that the server refused (Result.NotRecognized) or did not
    // answer (Result.Network).
    public class RequestException : KinlumeException
    {
        public RequestException(string request, Result result)
            : base("request \"" + request + "\" " + (result == Result.NotRecognized ? "refused" : "failed"), result)
        {
            Request = request;
        }

        public string Request { get; private set; }
    }
}
