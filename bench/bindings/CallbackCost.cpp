/*
 * Streams frames to a unicast client and reads the delivering thread's CPU clock inside the
 * callback, at the end of the warmup and again after the counted frames. The calling thread sleeps
 * on a condition variable until the callback reports the second reading, then divides the
 * difference by the frame count.
 */
#include "CallbackCost.h"

#include <kinlume/KinlumeClient.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

long long ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

struct Measure {
    int warmup = 0, frames = 0, seen = 0;
    long long start = 0, end = 0;
    float sum = 0;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

void OnFrame(kinlume::sFrameOfMocapData* frame, void* user) {
    auto* m = static_cast<Measure*>(user);
    if (m->finished) return;
    for (int i = 0; i < frame->nRigidBodies && i < kinlume::MAX_RIGIDBODIES; ++i)
        m->sum += frame->RigidBodies[i].x + frame->RigidBodies[i].qw;
    ++m->seen;
    // With warmup 100 and frames 1000, the clock is read in callbacks 100 and 1100, which spans
    // 1000 frames. warmup must be at least 1, as seen is already 1 here.
    if (m->seen == m->warmup) m->start = ThreadCpuNs();
    if (m->seen == m->warmup + m->frames) {
        m->end = ThreadCpuNs();
        std::lock_guard<std::mutex> lock(m->mutex);
        m->finished = true;
        m->done.notify_all();
    }
}

}  // namespace

extern "C" double bench_cpp_callback_ns(int port, int warmup, int frames) {
    Measure m;
    m.warmup = warmup;
    m.frames = frames;
    kinlume::KinlumeClient client(kinlume::ConnectionType_Unicast);
    client.SetDataCallback(OnFrame, &m);
    if (client.Initialize("127.0.0.1", "127.0.0.1", port, 0) != kinlume::ErrorCode_OK) return -1;
    std::unique_lock<std::mutex> lock(m.mutex);
    const bool finished = m.done.wait_for(lock, std::chrono::seconds(30), [&] { return m.finished; });
    // Released before Uninitialize, so that a callback still running can take the mutex and
    // return.
    lock.unlock();
    client.Uninitialize();
    return finished ? static_cast<double>(m.end - m.start) / frames : -1;
}

extern "C" long long bench_thread_cpu_ns(void) { return ThreadCpuNs(); }
