/* CPU that the listener thread of one unicast client spends per streamed
 * frame (receive, decode, delivery and a callback that reads every rigid
 * body), measured on that thread's own CPU clock between two frames of the
 * stream. For the C++ callback (CallbackCost.cpp) and the C callback
 * (c_callback.c); the C# event is measured by BenchEvent.cs. */
#ifndef KINLUME_BENCH_BINDINGS_CALLBACKCOST_H
#define KINLUME_BENCH_BINDINGS_CALLBACKCOST_H

#ifdef __cplusplus
extern "C" {
#endif

#define BENCH_EXPORT __attribute__((visibility("default")))

/* Nanoseconds of listener-thread CPU per frame over `frames` frames after
 * `warmup`, from the server on 127.0.0.1:`port`; negative when the stream
 * did not come within 30 s. */
BENCH_EXPORT double bench_cpp_callback_ns(int port, int warmup, int frames);
BENCH_EXPORT double bench_c_callback_ns(int port, int warmup, int frames);
/* The calling thread's CPU clock, nanoseconds (for the C# measurement). */
BENCH_EXPORT long long bench_thread_cpu_ns(void);

#ifdef __cplusplus
}
#endif

#endif
