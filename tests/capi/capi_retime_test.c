/* The axis conversion and the retimer from C99: conversions against matrices
 * built here from the documented axis directions, a client converting what
 * the simulator streams, a retimer fed by hand and one attached to a client.
 * Prints "capi-retime: N passed, N failed" and exits non-zero on any failure. */
#define _POSIX_C_SOURCE 200809L
#include <kinlume/kinlume.h>

#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "Check.h"
#include "SimFixture.h"

/* ----- axes ----------------------------------------------------------------- */

/* +X, +Y, +Z of each convention in the room's (forward, left, up). */
static const double room_axes[4][3][3] = {
    {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},  /* Y up, right-handed: left, up, forward */
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  /* Z up, right-handed: forward, left, up */
    {{0, -1, 0}, {0, 0, 1}, {1, 0, 0}}, /* Y up, left-handed: right, up, forward */
    {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, /* Z up, left-handed: forward, right, up */
};

static void change(int from, int to, double m[3][3]) {
    int i, j, k;
    for (i = 0; i < 3; ++i)
        for (j = 0; j < 3; ++j) {
            m[i][j] = 0;
            for (k = 0; k < 3; ++k) m[i][j] += room_axes[to][i][k] * room_axes[from][j][k];
        }
}

static void rotation(const float q[4], double r[3][3]) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    r[0][0] = 1 - 2 * (y * y + z * z), r[0][1] = 2 * (x * y - z * w), r[0][2] = 2 * (x * z + y * w);
    r[1][0] = 2 * (x * y + z * w), r[1][1] = 1 - 2 * (x * x + z * z), r[1][2] = 2 * (y * z - x * w);
    r[2][0] = 2 * (x * z - y * w), r[2][1] = 2 * (y * z + x * w), r[2][2] = 1 - 2 * (x * x + y * y);
}

static unsigned seed = 12345;
static double uniform(void) {
    seed = seed * 1103515245u + 12345u;
    return ((seed >> 8) & 0xFFFF) / 32768.0 - 1.0;
}

static void test_axes(void) {
    int from, to, trial, i, j, k;
    float matrix[9];
    for (from = 0; from < 4; ++from) {
        for (to = 0; to < 4; ++to) {
            double m[3][3];
            int matrix_ok = 1, position_ok = 1, rotation_ok = 1;
            change(from, to, m);
            CHECK(kinlume_axes_matrix(from, to, matrix) == KINLUME_OK, "matrix %d %d", from, to);
            for (i = 0; i < 9; ++i) matrix_ok &= matrix[i] == (float)m[i / 3][i % 3];
            CHECK(matrix_ok, "matrix %d to %d", from, to);
            for (trial = 0; trial < 40; ++trial) {
                float p[6] = {(float)uniform(), (float)uniform(), (float)uniform(),
                              (float)uniform(), (float)uniform(), (float)uniform()};
                float before[6];
                float q[4] = {(float)uniform(), (float)uniform(), (float)uniform(), (float)uniform()};
                double r[3][3], want[3][3], got[3][3], mr[3][3];
                const float n = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
                memcpy(before, p, sizeof p);
                for (i = 0; i < 4; ++i) q[i] /= n;
                rotation(q, r);
                kinlume_axes_convert_positions(from, to, p, 2);
                for (k = 0; k < 2; ++k)
                    for (i = 0; i < 3; ++i) {
                        double v = 0;
                        for (j = 0; j < 3; ++j) v += m[i][j] * before[3 * k + j];
                        position_ok &= p[3 * k + i] == (float)v;
                    }
                /* want = M R M^T */
                for (i = 0; i < 3; ++i)
                    for (j = 0; j < 3; ++j) {
                        mr[i][j] = 0;
                        for (k = 0; k < 3; ++k) mr[i][j] += m[i][k] * r[k][j];
                    }
                for (i = 0; i < 3; ++i)
                    for (j = 0; j < 3; ++j) {
                        want[i][j] = 0;
                        for (k = 0; k < 3; ++k) want[i][j] += mr[i][k] * m[j][k];
                    }
                kinlume_axes_convert_orientations(from, to, q, 1);
                rotation(q, got);
                for (i = 0; i < 3; ++i)
                    for (j = 0; j < 3; ++j) rotation_ok &= fabs(got[i][j] - want[i][j]) < 1e-6;
            }
            CHECK(position_ok, "positions %d to %d", from, to);
            CHECK(rotation_ok, "orientations %d to %d", from, to);
        }
    }
    CHECK(kinlume_axes_matrix(4, 0, matrix) == KINLUME_ERROR_INVALID_ARGUMENT, "unknown convention");
    CHECK(kinlume_axes_matrix(0, -1, matrix) == KINLUME_ERROR_INVALID_ARGUMENT, "unknown convention");
    CHECK(kinlume_axes_matrix(0, 1, NULL) == KINLUME_ERROR_INVALID_ARGUMENT, "NULL matrix");
    CHECK(kinlume_axes_convert_positions(0, 1, NULL, 0) == KINLUME_OK, "no positions");
    CHECK(kinlume_axes_convert_positions(0, 1, NULL, 3) == KINLUME_ERROR_INVALID_ARGUMENT, "NULL positions");
    CHECK(kinlume_axes_convert_orientations(0, 1, matrix, -1) == KINLUME_ERROR_INVALID_ARGUMENT, "negative count");
    CHECK(kinlume_axes_convert_frame(0, 1, NULL) == KINLUME_ERROR_INVALID_ARGUMENT, "NULL frame");
    CHECK(kinlume_axes_convert_descriptions(0, 1, NULL) == KINLUME_ERROR_INVALID_ARGUMENT, "NULL list");
    CHECK(kinlume_client_set_axes(NULL, 0, 1) == KINLUME_ERROR_NO_CORE, "NULL client");
}

/* ----- waiting for frames --------------------------------------------------- */

typedef struct counter {
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    int frames;
    kinlume_frame* copy; /* the first frame's rigid bodies and first skeleton, as received */
    int copied;
} counter;

static void count_frame(const kinlume_frame* frame, void* user) {
    counter* c = (counter*)user;
    pthread_mutex_lock(&c->mutex);
    if (!c->copied && c->copy != NULL) {
        c->copy->iFrame = frame->iFrame;
        c->copy->nRigidBodies = frame->nRigidBodies;
        memcpy(c->copy->RigidBodies, frame->RigidBodies, sizeof frame->RigidBodies);
        c->copied = 1;
    }
    ++c->frames;
    pthread_cond_broadcast(&c->condition);
    pthread_mutex_unlock(&c->mutex);
}

static int wait_frames(counter* c, int frames) {
    struct timespec until;
    int result = 0, ok;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 10;
    pthread_mutex_lock(&c->mutex);
    while (c->frames < frames && result != ETIMEDOUT) result = pthread_cond_timedwait(&c->condition, &c->mutex, &until);
    ok = c->frames >= frames;
    pthread_mutex_unlock(&c->mutex);
    return ok;
}

static double field(const testsim_field* fields, int count, const char* name) {
    int i;
    for (i = 0; i < count; ++i)
        if (strcmp(fields[i].name, name) == 0) return fields[i].value;
    return NAN;
}

#define FIELDS 8192

/* A client that converts to Z up: the frames and models the simulator sends, (x, y, z) -> (z, x, y). */
static void test_client_axes(testsim* sim) {
    counter c;
    kinlume_client* client = kinlume_client_create(KINLUME_UNICAST);
    testsim_field* want = (testsim_field*)calloc(FIELDS, sizeof *want);
    kinlume_data_descriptions* models = NULL;
    int n, i, converted = 1;
    memset(&c, 0, sizeof c);
    pthread_mutex_init(&c.mutex, NULL);
    pthread_cond_init(&c.condition, NULL);
    c.copy = (kinlume_frame*)calloc(1, sizeof *c.copy);
    CHECK(kinlume_client_set_axes(client, 7, KINLUME_AXES_Z_UP_RIGHT_HANDED) == KINLUME_ERROR_INVALID_ARGUMENT,
          "unknown convention");
    CHECK(kinlume_client_set_axes(client, KINLUME_AXES_Y_UP_RIGHT_HANDED, KINLUME_AXES_Z_UP_RIGHT_HANDED) == KINLUME_OK,
          "set axes");
    kinlume_client_set_data_callback(client, count_frame, &c);
    CHECK(kinlume_client_initialize(client, "127.0.0.1", "127.0.0.1", testsim_command_port(sim), 0) == KINLUME_OK,
          "initialize");
    CHECK(wait_frames(&c, 1), "a frame");
    n = testsim_frame_fields(sim, c.copy->iFrame, want, FIELDS);
    CHECK(n > 0 && c.copy->nRigidBodies > 0, "fields %d, bodies %d", n, c.copy->nRigidBodies);
    for (i = 0; i < c.copy->nRigidBodies && n > 0; ++i) {
        char name[64];
        const kinlume_rigid_body_data* b = &c.copy->RigidBodies[i];
        double x, y, z, qx, qy, qz, qw;
        snprintf(name, sizeof name, "RigidBodies[%d].x", i), x = field(want, n, name);
        snprintf(name, sizeof name, "RigidBodies[%d].y", i), y = field(want, n, name);
        snprintf(name, sizeof name, "RigidBodies[%d].z", i), z = field(want, n, name);
        snprintf(name, sizeof name, "RigidBodies[%d].qx", i), qx = field(want, n, name);
        snprintf(name, sizeof name, "RigidBodies[%d].qy", i), qy = field(want, n, name);
        snprintf(name, sizeof name, "RigidBodies[%d].qz", i), qz = field(want, n, name);
        snprintf(name, sizeof name, "RigidBodies[%d].qw", i), qw = field(want, n, name);
        converted &= b->x == (float)z && b->y == (float)x && b->z == (float)y;
        converted &= b->qx == (float)qz && b->qy == (float)qx && b->qz == (float)qy && b->qw == (float)qw;
    }
    CHECK(converted, "rigid bodies in Z-up axes");

    /* Model definitions: a segment's bone along +Y (up) now lies along +Z. */
    CHECK(kinlume_client_get_data_descriptions(client, &models) > 0 && models != NULL, "models");
    if (models != NULL) {
        int found = 0;
        for (i = 0; i < models->nDescriptions; ++i) {
            const kinlume_description_entry* e = &models->Descriptions[i];
            if (e->type == KINLUME_DESCRIPTOR_SKELETON && e->Description != NULL) {
                const kinlume_skeleton_description* s = (const kinlume_skeleton_description*)e->Description;
                found = s->nRigidBodies > 1 && s->RigidBodies[1].offsetz == 0.25f && s->RigidBodies[1].offsetx == 0 &&
                        s->RigidBodies[1].offsety == 0;
            }
        }
        CHECK(found, "a segment's offset along +Z");
        kinlume_free_data_descriptions(models);
    }
    kinlume_client_destroy(client);
    pthread_cond_destroy(&c.condition);
    pthread_mutex_destroy(&c.mutex);
    free(c.copy);
    free(want);
}

/* ----- retimer -------------------------------------------------------------- */

#define PERIOD 10000000 /* 100 Hz */
#define START 1000000000000LL

static void test_retimer_by_hand(void) {
    kinlume_retimer_options options;
    kinlume_retimer* retimer;
    kinlume_retimer_clock clock;
    kinlume_pose poses[4];
    kinlume_frame* frame = (kinlume_frame*)calloc(1, sizeof *frame);
    int f;

    kinlume_retimer_default_options(&options);
    CHECK(options.maxBodies == 512 && options.historyFrames == 16 && options.predictionPeriods == 1.5 &&
              options.interpolation == KINLUME_INTERPOLATION_CUBIC,
          "defaults");
    options.historyFrames = 2;
    CHECK(kinlume_retimer_create(&options) == NULL, "too short a history");
    kinlume_retimer_default_options(&options);
    options.predictionPeriods = NAN;
    CHECK(kinlume_retimer_create(&options) == NULL, "NaN bound");
    kinlume_retimer_default_options(&options);
    options.interpolation = KINLUME_INTERPOLATION_LINEAR;
    retimer = kinlume_retimer_create(&options);
    CHECK(retimer != NULL, "create");

    /* One body moving along x at 1 m a frame, turning 2 degrees a frame about z. */
    frame->nRigidBodies = 1;
    frame->RigidBodies[0].ID = 42;
    for (f = 1; f <= 10; ++f) {
        const double half = f * 3.14159265358979 / 180;
        frame->iFrame = f;
        frame->RigidBodies[0].x = (float)f;
        frame->RigidBodies[0].qz = (float)sin(half);
        frame->RigidBodies[0].qw = (float)cos(half);
        CHECK(kinlume_retimer_feed(retimer, frame, START + (int64_t)(f - 1) * PERIOD) == KINLUME_OK, "feed");
    }
    CHECK(kinlume_retimer_get_clock(retimer, &clock) == KINLUME_OK, "clock");
    CHECK(clock.frames == 10 && clock.newestFrame == 10 && clock.bodies == 1 && fabs(clock.periodNs - PERIOD) < 1e-3 &&
              clock.newestFrameNs == START + 9 * PERIOD && clock.restarts == 0,
          "frames %lld, newest %d, bodies %d, period %g", (long long)clock.frames, clock.newestFrame, clock.bodies,
          clock.periodNs);

    CHECK(kinlume_retimer_pose_at(retimer, START + 5 * PERIOD + PERIOD / 4, poses, 4) == 1, "one body");
    CHECK(poses[0].id == 42 && poses[0].skeletonId == -1 && poses[0].state == KINLUME_POSE_INTERPOLATED &&
              fabs(poses[0].x - 6.25) < 1e-5 && fabs(poses[0].qz - sin(6.25 * 3.14159265358979 / 180)) < 1e-6,
          "interpolated: state %d x %g qz %g", poses[0].state, poses[0].x, poses[0].qz);
    kinlume_retimer_pose_at(retimer, START + 9 * PERIOD + PERIOD, poses, 4);
    CHECK(poses[0].state == KINLUME_POSE_PREDICTED && fabs(poses[0].x - 11) < 1e-5, "predicted: %d %g", poses[0].state,
          poses[0].x);
    kinlume_retimer_pose_at(retimer, START + 9 * PERIOD + 2 * PERIOD, poses, 4);
    CHECK(poses[0].state == KINLUME_POSE_HELD && poses[0].x == 10, "held: %d %g", poses[0].state, poses[0].x);

    CHECK(kinlume_retimer_pose_at(NULL, 0, poses, 4) == KINLUME_ERROR_INVALID_ARGUMENT, "NULL retimer");
    CHECK(kinlume_retimer_pose_at(retimer, 0, NULL, 4) == KINLUME_ERROR_INVALID_ARGUMENT, "NULL poses");
    CHECK(kinlume_retimer_pose_at(retimer, 0, NULL, 0) == 1, "the count alone");
    CHECK(kinlume_retimer_feed(retimer, NULL, 0) == KINLUME_ERROR_INVALID_ARGUMENT, "NULL frame");
    CHECK(kinlume_retimer_get_clock(retimer, NULL) == KINLUME_ERROR_INVALID_ARGUMENT, "NULL clock");
    CHECK(kinlume_retimer_attach(retimer, NULL) == KINLUME_ERROR_NO_CORE, "NULL client");
    kinlume_retimer_destroy(retimer);
    kinlume_retimer_destroy(NULL);
    free(frame);
}

static void test_retimer_attached(testsim* sim) {
    counter c;
    kinlume_client* client = kinlume_client_create(KINLUME_UNICAST);
    kinlume_retimer* retimer = kinlume_retimer_create(NULL);
    kinlume_retimer* gone = kinlume_retimer_create(NULL);
    kinlume_retimer_clock clock;
    kinlume_pose poses[64];
    testsim_field* want = (testsim_field*)calloc(FIELDS, sizeof *want);
    struct timespec now;
    int64_t before, after, monotonic;
    int n, i, frame, ok = 1, bodies;

    memset(&c, 0, sizeof c);
    pthread_mutex_init(&c.mutex, NULL);
    pthread_cond_init(&c.condition, NULL);
    clock_gettime(CLOCK_MONOTONIC, &now);
    before = (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
    monotonic = kinlume_monotonic_ns();
    clock_gettime(CLOCK_MONOTONIC, &now);
    after = (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
    CHECK(monotonic >= before && monotonic <= after, "kinlume_monotonic_ns is CLOCK_MONOTONIC");

    /* A retimer whose handle goes while the client still feeds it. */
    CHECK(kinlume_retimer_attach(gone, client) == KINLUME_OK, "attach");
    kinlume_retimer_destroy(gone);
    kinlume_client_set_data_callback(client, count_frame, &c);
    CHECK(kinlume_client_initialize(client, "127.0.0.1", "127.0.0.1", testsim_command_port(sim), 0) == KINLUME_OK,
          "initialize");
    CHECK(wait_frames(&c, 10), "frames");
    /* The one that stays replaces it. */
    CHECK(kinlume_retimer_attach(retimer, client) == KINLUME_OK, "attach");
    pthread_mutex_lock(&c.mutex);
    n = c.frames;
    pthread_mutex_unlock(&c.mutex);
    CHECK(wait_frames(&c, n + 40), "more frames");
    kinlume_client_uninitialize(client);

    CHECK(kinlume_retimer_get_clock(retimer, &clock) == KINLUME_OK, "clock");
    /* The simulator's own period, within what a loaded machine or Wine's
     * long sleeps make of its sends (seen 6 % slow); the fit's accuracy is
     * measured against exact times elsewhere. */
    CHECK(clock.frames >= 30 && fabs(clock.periodNs - 1e9 / testsim_rate(sim)) < 0.2e9 / testsim_rate(sim),
          "frames %lld, period %g", (long long)clock.frames, clock.periodNs);
    frame = clock.newestFrame - 4;
    bodies = kinlume_retimer_pose_at(retimer, clock.newestFrameNs - (int64_t)llround(4 * clock.periodNs), poses, 64);
    n = testsim_frame_fields(sim, frame, want, FIELDS);
    CHECK(bodies > 1 && bodies <= 64 && n > 0, "bodies %d, fields %d", bodies, n);
    for (i = 0; i < bodies && i < 64 && n > 0; ++i) {
        char name[64];
        const int segment = poses[i].skeletonId >= 0;
        const int index = segment ? i - (int)field(want, n, "nRigidBodies") : i;
        const char* base = segment ? "Skeletons[0].RigidBodies" : "RigidBodies";
        snprintf(name, sizeof name, "%s[%d].ID", base, index);
        ok &= poses[i].id == (int)field(want, n, name) && poses[i].state == KINLUME_POSE_INTERPOLATED;
        snprintf(name, sizeof name, "%s[%d].x", base, index);
        ok &= fabs(poses[i].x - field(want, n, name)) < 1e-4;
        snprintf(name, sizeof name, "%s[%d].qw", base, index);
        ok &= fabs(poses[i].qw - field(want, n, name)) < 1e-4;
    }
    CHECK(ok, "the poses at a frame's time are the frame's");
    CHECK(kinlume_retimer_attach(NULL, client) == KINLUME_OK, "detach");
    kinlume_retimer_destroy(retimer);
    kinlume_client_destroy(client);
    pthread_cond_destroy(&c.condition);
    pthread_mutex_destroy(&c.mutex);
    free(want);
}

int main(void) {
    testsim* sim = testsim_start(240, 0);
    if (sim == NULL) {
        printf("capi-retime: 0 passed, 1 failed (no simulator)\n");
        return 1;
    }
    test_axes();
    test_retimer_by_hand();
    test_client_axes(sim);
    test_retimer_attached(sim);
    testsim_stop(sim);
    printf("capi-retime: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
