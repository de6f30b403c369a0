// The words for every result code: the one table that the C interface, the
// facade, the bindings and the tools all print from.
#include <kinlume/KinlumeTypes.h>

namespace kinlume {

const char* ResultText(int result) {
    switch (result) {
        case ErrorCode_OK: return "success";
        case ErrorCode_Internal: return "already initialized, or a reply of an unexpected type";
        case ErrorCode_Network: return "network or server failure, no reply, or no server known";
        case ErrorCode_NotRecognized: return "the server did not recognise the request";
        case ErrorCode_NoCore: return "no client, or not initialized";
        case ErrorCode_InvalidArgument: return "an argument is missing or out of range";
        default: return "unknown result";
    }
}

}  // namespace kinlume
