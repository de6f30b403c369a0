/* The C side of the benchmark: the same callback as the C++ one, in C,
 * through <kinlume/kinlume.h>. */
#define _POSIX_C_SOURCE 200809L
#include <kinlume/kinlume.h>
#include <pthread.h>
#include <time.h>

#include "CallbackCost.h"

typedef struct measure {
    int warmup, frames, seen, finished;
    long long start, end;
    float sum;
    pthread_mutex_t mutex;
    pthread_cond_t done;
} measure;

static void on_frame(const kinlume_frame* frame, void* user) {
    measure* m = (measure*)user;
    int i;
    if (m->finished) return;
    for (i = 0; i < frame->nRigidBodies && i < KINLUME_MAX_RIGIDBODIES; ++i)
        m->sum += frame->RigidBodies[i].x + frame->RigidBodies[i].qw;
    ++m->seen;
    /* Both readings must come from this callback, because the clock belongs to the calling thread,
       here the one delivering frames. */
    if (m->seen == m->warmup) m->start = bench_thread_cpu_ns();
    if (m->seen == m->warmup + m->frames) {
        m->end = bench_thread_cpu_ns();
        pthread_mutex_lock(&m->mutex);
        m->finished = 1;
        pthread_cond_broadcast(&m->done);
        pthread_mutex_unlock(&m->mutex);
    }
}

double bench_c_callback_ns(int port, int warmup, int frames) {
    measure m = {0, 0, 0, 0, 0, 0, 0, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER};
    struct timespec until;
    int finished;
    kinlume_client* client = kinlume_client_create(KINLUME_UNICAST);
    m.warmup = warmup;
    m.frames = frames;
    kinlume_client_set_data_callback(client, on_frame, &m);
    if (kinlume_client_initialize(client, "127.0.0.1", "127.0.0.1", port, 0) != KINLUME_OK) {
        kinlume_client_destroy(client);
        return -1;
    }
    /* pthread_cond_timedwait takes an absolute time, and a condition variable with default
       attributes measures it on CLOCK_REALTIME. */
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 30;
    pthread_mutex_lock(&m.mutex);
    /* The loop tests finished again after every wakeup, since a wait may return without a signal.
       A nonzero result, such as the timeout, ends it. */
    while (!m.finished && pthread_cond_timedwait(&m.done, &m.mutex, &until) == 0) {
    }
    finished = m.finished;
    pthread_mutex_unlock(&m.mutex);
    /* The client holds a pointer to m, which lives on this stack frame, so it is destroyed before
       the function returns. */
    kinlume_client_destroy(client);
    return finished ? (double)(m.end - m.start) / frames : -1;
}
