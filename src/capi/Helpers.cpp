// The C helpers that need no client: Euler angles, timecodes, result texts,
// versions and the process-wide log callback.
#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeHelper.h>
#include <kinlume/KinlumeVersion.h>
#include <kinlume/kinlume.h>

#include <atomic>
#include <cstring>

#include "net/LogChannel.h"

namespace {

std::atomic<kinlume_log_callback> g_LogCallback{nullptr};

// The native channel takes a C++ function; this one hands the line to C.
void ForwardLog(int level, const char* message) {
    if (kinlume_log_callback callback = g_LogCallback.load(std::memory_order_acquire)) callback(level, message);
}

}  // namespace

extern "C" {

void kinlume_set_log_callback(int level, kinlume_log_callback callback) {
    g_LogCallback.store(callback, std::memory_order_release);
    kinlume::SetLogCallbackGlobal(callback != nullptr ? ForwardLog : nullptr);
    kinlume::SetVerbosityGlobal(level);
}

int kinlume_quat_to_euler(const float q[4], int order, float* x, float* y, float* z) {
    if (q == nullptr || x == nullptr || y == nullptr || z == nullptr) return KINLUME_ERROR_INVALID_ARGUMENT;
    if (order < KINLUME_EULER_XYZs || order > KINLUME_EULER_ZYZr) return KINLUME_ERROR_INVALID_ARGUMENT;
    kinlume::KinlumeHelper::QuatToEuler(q, order, *x, *y, *z);
    return KINLUME_OK;
}

int kinlume_split_timecode(unsigned timecode, unsigned subframe, int* hours, int* minutes, int* seconds, int* frames,
                           int* subframe_out) {
    if (hours == nullptr || minutes == nullptr || seconds == nullptr || frames == nullptr || subframe_out == nullptr)
        return KINLUME_ERROR_INVALID_ARGUMENT;
    kinlume::KinlumeClient::SplitTimecode(timecode, subframe, hours, minutes, seconds, frames, subframe_out);
    return KINLUME_OK;
}

int kinlume_format_timecode(unsigned timecode, unsigned subframe, char* text, int text_size) {
    if (text == nullptr || text_size <= 0) return KINLUME_ERROR_INVALID_ARGUMENT;
    // The native helper cuts a text that does not fit; C learns of it instead.
    char full[KINLUME_TIMECODE_TEXT_SIZE];
    kinlume::KinlumeClient::FormatTimecode(timecode, subframe, full, sizeof full);
    const size_t length = std::strlen(full);
    if (length + 1 > static_cast<size_t>(text_size)) {
        text[0] = '\0';
        return KINLUME_ERROR_INVALID_ARGUMENT;
    }
    std::memcpy(text, full, length + 1);
    return KINLUME_OK;
}

const char* kinlume_result_text(int result) { return kinlume::ResultText(result); }

void kinlume_version(unsigned char version[4]) {
    if (version != nullptr) std::memcpy(version, kinlume::kLibraryVersion, sizeof kinlume::kLibraryVersion);
}

int kinlume_abi_version(void) { return KINLUME_ABI_VERSION; }

}  // extern "C"
