/* The C interface from C99: streams from the simulator and checks every field
 * of what arrives against the scene, the server description, the model
 * definitions, commands, the NULL-argument table, stops and destruction from
 * inside the callback, the helpers and the record layouts. Prints
 * "capi: N passed, N failed" and exits non-zero on any failure. */
#define _POSIX_C_SOURCE 200809L
#include <kinlume/KinlumeVersion.h>
#include <kinlume/kinlume.h>

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "Check.h"
#include "LayoutFields.h"
#include "SimFixture.h"

/* The connection type and data port of the streaming clients: unicast, or
 * (with the argument "multicast", in a private network namespace) multicast. */
static int connection_type = KINLUME_UNICAST;
static int data_port = 0;
#define MULTICAST_DATA_PORT KINLUME_DEFAULT_DATA_PORT

#define FIELD_CAPACITY 8192

/* ----- the fields of what C received, in the fixture's order and names ---- */

typedef struct field_list {
    testsim_field* fields;
    /* May grow beyond capacity, which compare() takes as an overflow; code that reads the fields
       must check it first. */
    int count;
    int capacity;
} field_list;

/* Keeps counting when the array is full, as the fixture's collector does, so that a list that is
   too long can't look complete. */
static void add(field_list* list, const char* name, double value, const char* text) {
    if (list->count < list->capacity) {
        testsim_field* f = &list->fields[list->count];
        snprintf(f->name, sizeof f->name, "%s", name);
        f->value = value;
        snprintf(f->text, sizeof f->text, "%s", text);
    }
    ++list->count;
}

/* Joins base and member without a separator: the member brings its dot, as in ".ID", and a
   top-level field has an empty base. */
static void number(field_list* list, const char* base, const char* member, double value) {
    char name[96];
    snprintf(name, sizeof name, "%s%s", base, member);
    add(list, name, value, "");
}

/* Text fields carry the value 0, as the fixture's do, because compare() looks at value and text
   for each field. */
static void text(field_list* list, const char* base, const char* member, const char* value) {
    char name[96];
    snprintf(name, sizeof name, "%s%s", base, member);
    add(list, name, 0, value);
}

/* The base stands directly before "Markers", so it must end in a dot, or be "Other" to give
   "OtherMarkers[0].x". */
static void positions(field_list* list, const char* base, kinlume_marker_position* markers, int count) {
    int m;
    char at[96];
    for (m = 0; m < count; ++m) {
        snprintf(at, sizeof at, "%sMarkers[%d]", base, m);
        number(list, at, ".x", markers[m][0]);
        number(list, at, ".y", markers[m][1]);
        number(list, at, ".z", markers[m][2]);
    }
}

/* The counterpart of Body() in SimFixture.cpp. A field added, moved or renamed in one must change
   in the other, or each frame with a rigid body reports a difference. */
static void body(field_list* list, const char* at, const kinlume_rigid_body_data* b) {
    int m;
    char marker[96];
    number(list, at, ".ID", b->ID);
    number(list, at, ".x", b->x);
    number(list, at, ".y", b->y);
    number(list, at, ".z", b->z);
    number(list, at, ".qx", b->qx);
    number(list, at, ".qy", b->qy);
    number(list, at, ".qz", b->qz);
    number(list, at, ".qw", b->qw);
    number(list, at, ".nMarkers", b->nMarkers);
    /* The limit keeps a wrong count from running the loop far past the markers. The count itself
       was recorded above as received, so the error still shows in the comparison. */
    for (m = 0; m < b->nMarkers && m < KINLUME_MAX_RIGIDBODY_MARKERS; ++m) {
        snprintf(marker, sizeof marker, "%s.Markers[%d]", at, m);
        number(list, marker, ".x", b->Markers[m][0]);
        number(list, marker, ".y", b->Markers[m][1]);
        number(list, marker, ".z", b->Markers[m][2]);
        /* -1 stands for an absent array, matching what the fixture writes for a null pointer. */
        number(list, marker, ".id", b->MarkerIdArray != NULL ? b->MarkerIdArray[m] : -1);
        number(list, marker, ".size", b->MarkerSizeArray != NULL ? b->MarkerSizeArray[m] : -1);
    }
    number(list, at, ".MeanError", b->MeanError);
}

/* Walks the C record in the order of testsim_frame_fields. */
static void frame_fields(field_list* list, const kinlume_frame* f) {
    int i, b;
    char at[96], inner[64];
    /* Starts the list over, so one allocation serves frame after frame. */
    list->count = 0;
    number(list, "", "iFrame", f->iFrame);
    number(list, "", "nMarkerSets", f->nMarkerSets);
    /* The limits on this loop and the ones below stop at the record's capacity, so a count damaged
       by a layout error gives a reported difference and not a read past the array. */
    for (i = 0; i < f->nMarkerSets && i < KINLUME_MAX_MARKERSETS; ++i) {
        snprintf(at, sizeof at, "MarkerSets[%d]", i);
        text(list, at, ".MarkerSetName", f->MarkerSets[i].MarkerSetName);
        number(list, at, ".nMarkers", f->MarkerSets[i].nMarkers);
        /* The prefix is written again with a trailing dot because positions() adds "Markers[...]"
           directly: "MarkerSets[2]." becomes "MarkerSets[2].Markers[0].x". */
        snprintf(at, sizeof at, "MarkerSets[%d].", i);
        positions(list, at, f->MarkerSets[i].Markers, f->MarkerSets[i].nMarkers);
    }
    number(list, "", "nOtherMarkers", f->nOtherMarkers);
    positions(list, "Other", f->OtherMarkers, f->nOtherMarkers);
    number(list, "", "nRigidBodies", f->nRigidBodies);
    for (i = 0; i < f->nRigidBodies && i < KINLUME_MAX_RIGIDBODIES; ++i) {
        snprintf(at, sizeof at, "RigidBodies[%d]", i);
        body(list, at, &f->RigidBodies[i]);
    }
    number(list, "", "nSkeletons", f->nSkeletons);
    for (i = 0; i < f->nSkeletons && i < KINLUME_MAX_SKELETONS; ++i) {
        snprintf(at, sizeof at, "Skeletons[%d]", i);
        number(list, at, ".ID", f->Skeletons[i].ID);
        number(list, at, ".nRigidBodies", f->Skeletons[i].nRigidBodies);
        /* Names both levels, as in "Skeletons[1].RigidBodies[4]", so a difference points to one
           body. */
        for (b = 0; b < f->Skeletons[i].nRigidBodies; ++b) {
            snprintf(inner, sizeof inner, "Skeletons[%d].RigidBodies[%d]", i, b);
            body(list, inner, &f->Skeletons[i].RigidBodies[b]);
        }
    }
    /* This count belongs to the labeled markers that follow, while the markers of sets and bodies
       have counts of their own. */
    number(list, "", "nMarkers", f->nMarkers);
    for (i = 0; i < f->nMarkers && i < KINLUME_MAX_LABELED_MARKERS; ++i) {
        snprintf(at, sizeof at, "LabeledMarkers[%d]", i);
        number(list, at, ".ID", f->LabeledMarkers[i].ID);
        number(list, at, ".x", f->LabeledMarkers[i].x);
        number(list, at, ".y", f->LabeledMarkers[i].y);
        number(list, at, ".z", f->LabeledMarkers[i].z);
        number(list, at, ".size", f->LabeledMarkers[i].size);
    }
    number(list, "", "fLatency", f->fLatency);
    number(list, "", "PackedTimecode", f->PackedTimecode);
    number(list, "", "Subframe", f->Subframe);
}

/* Used for a rigid body on its own and for each body of a skeleton, so the two give the same six
   fields. */
static void body_description(field_list* list, const char* at, const kinlume_rigid_body_description* b) {
    text(list, at, ".Name", b->Name);
    number(list, at, ".ID", b->ID);
    number(list, at, ".parentID", b->parentID);
    number(list, at, ".offsetx", b->offsetx);
    number(list, at, ".offsety", b->offsety);
    number(list, at, ".offsetz", b->offsetz);
}

/* Follows the order of testsim_model_fields. An entry of a type not handled here adds just its
   type, and the comparison then fails at the next field if the fixture has more to say. */
static void model_fields(field_list* list, const kinlume_data_descriptions* d) {
    int i, m;
    char at[96], inner[64];
    list->count = 0;
    number(list, "", "nDescriptions", d->nDescriptions);
    for (i = 0; i < d->nDescriptions && i < KINLUME_MAX_DESCRIPTIONS; ++i) {
        const kinlume_description_entry* e = &d->Descriptions[i];
        snprintf(at, sizeof at, "Descriptions[%d]", i);
        number(list, at, ".type", e->type);
        if (e->type == KINLUME_DESCRIPTOR_MARKER_SET) {
            /* Description is untyped, and `type` alone says which record it points to, so the cast
               must stay inside the branch that tested the type. */
            const kinlume_marker_set_description* s = (const kinlume_marker_set_description*)e->Description;
            text(list, at, ".Name", s->Name);
            number(list, at, ".nMarkers", s->nMarkers);
            for (m = 0; m < s->nMarkers; ++m) {
                snprintf(inner, sizeof inner, "Descriptions[%d].MarkerNames[%d]", i, m);
                text(list, inner, "", s->MarkerNames[m]);
            }
        } else if (e->type == KINLUME_DESCRIPTOR_RIGID_BODY) {
            body_description(list, at, (const kinlume_rigid_body_description*)e->Description);
        } else if (e->type == KINLUME_DESCRIPTOR_SKELETON) {
            const kinlume_skeleton_description* s = (const kinlume_skeleton_description*)e->Description;
            text(list, at, ".Name", s->Name);
            number(list, at, ".ID", s->ID);
            number(list, at, ".nRigidBodies", s->nRigidBodies);
            for (m = 0; m < s->nRigidBodies && m < KINLUME_MAX_SKELETON_RIGIDBODIES; ++m) {
                snprintf(inner, sizeof inner, "Descriptions[%d].RigidBodies[%d]", i, m);
                body_description(list, inner, &s->RigidBodies[m]);
            }
        }
    }
}

/* Empty when equal, else the first difference. */
static void compare(const field_list* got, const field_list* want, char* difference, size_t size) {
    int i;
    difference[0] = '\0';
    /* A want count of -1 is the fixture's own overflow report. Both counts are checked before the
       loop, since a count beyond capacity would lead it past the stored fields. */
    if (got->count > got->capacity || want->count < 0 || want->count > want->capacity) {
        snprintf(difference, size, "field list overflow (%d, %d)", got->count, want->count);
        return;
    }
    for (i = 0; i < got->count && i < want->count; ++i) {
        const testsim_field* g = &got->fields[i];
        const testsim_field* w = &want->fields[i];
        /* Values must be exactly equal, with no tolerance: streaming has to keep the bits, and
           widening a float to double is exact on both sides. The name is compared too, so a
           shifted or missing field shows at the place where the lists part. */
        if (strcmp(g->name, w->name) != 0 || g->value != w->value || strcmp(g->text, w->text) != 0) {
            snprintf(difference, size, "%s = %.9g \"%s\", sent %s = %.9g \"%s\"", g->name, g->value, g->text,
                     w->name, w->value, w->text);
            return;
        }
    }
    /* Reached when one list is the beginning of the other: with 12 fields received and 10 sent,
       the first 10 matched and the message gives both lengths. */
    if (got->count != want->count) snprintf(difference, size, "%d fields, sent %d", got->count, want->count);
}

/* The caller frees `fields`; copies of the struct share the same array. */
static field_list make_list(void) {
    field_list list;
    list.fields = (testsim_field*)calloc(FIELD_CAPACITY, sizeof(testsim_field));
    list.count = 0;
    list.capacity = FIELD_CAPACITY;
    return list;
}

/* ----- waiting for the listener thread ------------------------------------ */

typedef struct waiter {
    /* Guards the flag handed to wait_for and signal_flag, which lives outside this struct. */
    pthread_mutex_t mutex;
    pthread_cond_t condition;
} waiter;

static void waiter_init(waiter* w) {
    pthread_mutex_init(&w->mutex, NULL);
    pthread_cond_init(&w->condition, NULL);
}

static void waiter_destroy(waiter* w) {
    pthread_cond_destroy(&w->condition);
    pthread_mutex_destroy(&w->mutex);
}

/* Waits until *flag is nonzero or `seconds` pass; the flag under the mutex. */
static int wait_for(waiter* w, const int* flag, int seconds) {
    struct timespec until;
    int result = 0;
    /* pthread_cond_timedwait takes an absolute time, and a condition made with default attributes
       measures it on CLOCK_REALTIME, so the deadline must come from that clock. Being absolute, it
       also isn't extended by spurious wakeups. */
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += seconds;
    pthread_mutex_lock(&w->mutex);
    while (!*flag && result != ETIMEDOUT) result = pthread_cond_timedwait(&w->condition, &w->mutex, &until);
    /* Returns the flag and not the wait's result, so a flag set just as the time ran out still
       counts as success. */
    result = *flag;
    pthread_mutex_unlock(&w->mutex);
    return result;
}

/* The flag changes under the mutex, so a waiter can't test it, miss the broadcast and then sleep
   until the timeout. */
static void signal_flag(waiter* w, int* flag) {
    pthread_mutex_lock(&w->mutex);
    *flag = 1;
    pthread_cond_broadcast(&w->condition);
    pthread_mutex_unlock(&w->mutex);
}

/* ----- streaming ------------------------------------------------------------ */

#define FRAMES_TO_CHECK 30

/* Shared by the listener thread and the main thread. The callback writes its findings until `done`
   is set under the mutex, and the main thread reads them after waiting for it, so no other locking
   is needed. */
typedef struct stream_check {
    testsim* sim;
    kinlume_client* client;
    waiter w;
    /* The callback's working lists, kept apart from those test_stream uses on the main thread. */
    field_list got, want;
    int frames;
    int mismatches;
    int on_wrong_thread;
    pthread_t main_thread;
    int64_t started_utc, started_monotonic;
    int bad_arrivals;
    /* Text of the first wrong arrival; later ones are just counted, as with first_difference. */
    char bad_arrival[160];
    int done;
    char first_difference[256];
} stream_check;

/* The cast comes before the multiplication so the product is computed in 64 bits: 2 s and 5 ns
   give 2000000005. */
static int64_t now_ns(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* Empty when the arrival lies between `utc0`/`mono0` and now on both clocks. */
static void judge_arrival(int result, const kinlume_frame_arrival* a, int64_t utc0, int64_t mono0, char* text,
                          size_t size) {
    /* Read after the caller has fetched the arrival, so a correct stamp can't be later than these.
       Checking both clocks catches a stamp that was taken from the wrong one. */
    const int64_t utc1 = now_ns(CLOCK_REALTIME), mono1 = now_ns(CLOCK_MONOTONIC);
    text[0] = '\0';
    if (result != KINLUME_OK || (a->source != KINLUME_ARRIVAL_KERNEL && a->source != KINLUME_ARRIVAL_HOST) ||
        a->utcNs < utc0 || a->utcNs > utc1 || a->monotonicNs < mono0 || a->monotonicNs > mono1 || a->reserved != 0)
        snprintf(text, size, "result %d, source %d, utc %+.3f ms, monotonic %+.3f ms after the start", result,
                 (int)a->source, (double)(a->utcNs - utc0) / 1e6, (double)(a->monotonicNs - mono0) / 1e6);
}

/* Runs on the client's listener thread for each frame. It checks the arrival time, the calling
   thread and the whole content, and records the results for test_stream to judge. */
static void check_frame(const kinlume_frame* frame, void* user) {
    stream_check* s = (stream_check*)user;
    char difference[256];
    kinlume_frame_arrival arrival;
    int result;
    /* Frames keep coming until the client stops; leaving here keeps the results as they were when
       the flag was raised. */
    if (s->done) return;
    /* The fill makes a field the library leaves unwritten visible: the source would be no known
       value and `reserved` would not be 0. */
    memset(&arrival, 0xEE, sizeof arrival);
    result = kinlume_client_get_frame_arrival(s->client, &arrival);
    judge_arrival(result, &arrival, s->started_utc, s->started_monotonic, difference, sizeof difference);
    /* The counter goes up for each bad frame, but the text is copied when it was still 0, so the
       first failure is kept. */
    if (difference[0] != '\0' && s->bad_arrivals++ == 0)
        snprintf(s->bad_arrival, sizeof s->bad_arrival, "%s", difference);
    if (pthread_equal(pthread_self(), s->main_thread)) ++s->on_wrong_thread;
    frame_fields(&s->got, frame);
    /* Asks the fixture to rebuild the frame with the received number, so lost or skipped frames
       don't upset the comparison. A count of -1 is caught by compare(). */
    s->want.count = testsim_frame_fields(s->sim, frame->iFrame, s->want.fields, s->want.capacity);
    compare(&s->got, &s->want, difference, sizeof difference);
    if (difference[0] != '\0' && s->mismatches++ == 0) {
        snprintf(s->first_difference, sizeof s->first_difference, "frame %d: %s", frame->iFrame, difference);
    }
    /* Testing for equality raises the flag once, on the thirtieth frame. */
    if (++s->frames == FRAMES_TO_CHECK) signal_flag(&s->w, &s->done);
}

/* Takes one client through its whole life: start, checked stream, server description, model
   definitions, commands, a polled frame and stop. The later steps rely on the client still
   running, so the stop must remain last. */
static void test_stream(testsim* sim, int port) {
    stream_check s;
    kinlume_client* client;
    kinlume_server_description server;
    kinlume_data_descriptions* models = NULL;
    unsigned char version[4];
    field_list got = make_list(), want = make_list();
    char difference[256], expected[128];
    void* response = NULL;
    int size = -1, count;
    const kinlume_frame* polled;

    memset(&s, 0, sizeof s);
    s.sim = sim;
    s.got = make_list();
    s.want = make_list();
    s.main_thread = pthread_self();
    waiter_init(&s.w);

    client = kinlume_client_create(connection_type);
    CHECK(client != NULL, "create");
    /* Set before the start because check_frame uses it to ask for the arrival. */
    s.client = client;
    /* Both clocks are read before initialize, so they are a lower bound for the arrival of each
       frame. */
    s.started_utc = now_ns(CLOCK_REALTIME);
    s.started_monotonic = now_ns(CLOCK_MONOTONIC);
    kinlume_client_set_data_callback(client, check_frame, &s);
    CHECK(kinlume_client_initialize(client, "127.0.0.1", "127.0.0.1", port, data_port) == KINLUME_OK, "initialize");
    /* A running client refuses to start again, and the wait that follows shows the stream survived
       the refusal. */
    CHECK(kinlume_client_initialize(client, "127.0.0.1", "127.0.0.1", port, data_port) == KINLUME_ERROR_INTERNAL,
          "a second initialize");
    /* At the 240 frames per second main asks for, 30 frames take an eighth of a second; the 20
       seconds are slack for a loaded machine. */
    CHECK(wait_for(&s.w, &s.done, 20), "%d frames in 20 s", s.frames);
    CHECK(s.mismatches == 0, "%d of %d frames differ, first: %s", s.mismatches, s.frames, s.first_difference);
    CHECK(s.on_wrong_thread == 0, "callback on the application's thread");
    CHECK(s.bad_arrivals == 0, "%d frames with a wrong arrival, first: %s", s.bad_arrivals, s.bad_arrival);

    /* The server description. */
    memset(&server, 0xAB, sizeof server);
    kinlume_version(version);
    CHECK(kinlume_client_get_server_description(client, &server) == KINLUME_OK, "server description");
    CHECK(server.HostPresent != 0, "HostPresent");
    CHECK(strcmp(server.HostApp, "kinlume-sim") == 0, "HostApp \"%.40s\"", server.HostApp);
    CHECK(memcmp(server.HostAppVersion, version, 4) == 0, "HostAppVersion %d.%d", server.HostAppVersion[0],
          server.HostAppVersion[1]);
    CHECK(memcmp(server.KinlumeVersion, version, 4) == 0, "KinlumeVersion %d.%d", server.KinlumeVersion[0],
          server.KinlumeVersion[1]);
    CHECK(server.HostComputerAddress[0] == 127 && server.HostComputerAddress[1] == 0 &&
              server.HostComputerAddress[2] == 0 && server.HostComputerAddress[3] == 1,
          "HostComputerAddress %d.%d.%d.%d", server.HostComputerAddress[0], server.HostComputerAddress[1],
          server.HostComputerAddress[2], server.HostComputerAddress[3]);
    /* With the 0xAB fill above, a name written without its terminator would leave no zero byte to
       find. */
    CHECK(memchr(server.HostComputerName, '\0', sizeof server.HostComputerName) != NULL, "HostComputerName terminated");

    /* The model definitions: the caller's copy, every field. */
    count = kinlume_client_get_data_descriptions(client, &models);
    /* The returned count and the one in the record must agree, and an empty list fails, since the
       scene has models to describe. */
    CHECK(models != NULL && count == models->nDescriptions && count > 0, "model definitions: %d", count);
    if (models != NULL) {
        model_fields(&got, models);
        want.count = testsim_model_fields(sim, want.fields, want.capacity);
        compare(&got, &want, difference, sizeof difference);
        CHECK(difference[0] == '\0', "models: %s", difference);
    }
    kinlume_free_data_descriptions(models);

    /* Commands: a known one with its reply, an unknown one refused. */
    CHECK(testsim_answer_text(sim, "FrameRate", expected, sizeof expected), "the simulator knows FrameRate");
    CHECK(kinlume_client_send_message_and_wait(client, "FrameRate", 10, 100, &response, &size) == KINLUME_OK,
          "FrameRate");
    /* The size includes the terminating zero: a reply of three characters has size 4. */
    CHECK(response != NULL && size == (int)strlen(expected) + 1 && memcmp(response, expected, size) == 0,
          "reply of %d bytes, \"%s\" expected", size, expected);
    CHECK(kinlume_client_send_message_and_wait(client, "NoSuchRequest", 10, 100, &response, &size) ==
              KINLUME_ERROR_NOT_RECOGNIZED,
          "an unknown request");
    /* Both outputs still held the FrameRate reply before the refused call, so this shows that the
       refusal cleared them. */
    CHECK(response == NULL && size == 0, "no reply bytes for a refused request");
    CHECK(kinlume_client_send_message(client, "a one-way message") == KINLUME_OK, "send_message");

    /* A polled frame is a whole frame of the scene too. */
    polled = kinlume_client_poll_frame(client);
    CHECK(polled != NULL, "polled frame");
    if (polled != NULL) {
        frame_fields(&got, polled);
        /* The polled frame may be any frame of the stream, so the expectation is built from its
           own number. */
        want.count = testsim_frame_fields(sim, polled->iFrame, want.fields, want.capacity);
        compare(&got, &want, difference, sizeof difference);
        CHECK(difference[0] == '\0', "polled: %s", difference);
        {
            kinlume_frame_arrival arrival;
            /* A polled frame has its own arrival call, usable outside the callback; the bounds
               from before the start still apply. */
            const int result = kinlume_client_get_polled_frame_arrival(client, &arrival);
            judge_arrival(result, &arrival, s.started_utc, s.started_monotonic, difference, sizeof difference);
            CHECK(difference[0] == '\0', "polled arrival: %s", difference);
        }
    }

    CHECK(kinlume_client_uninitialize(client) == KINLUME_OK, "uninitialize");
    /* The client exists but is no longer started, which is what NO_CORE reports here. */
    CHECK(kinlume_client_uninitialize(client) == KINLUME_ERROR_NO_CORE, "a second uninitialize");
    CHECK(kinlume_client_get_server_description(client, &server) == KINLUME_OK, "description kept after a stop");
    kinlume_client_destroy(client);

    waiter_destroy(&s.w);
    /* Freed after the client is gone, because check_frame writes through these lists. */
    free(s.got.fields);
    free(s.want.fields);
    free(got.fields);
    free(want.fields);
}

/* ----- stop and destroy from inside the callback ---------------------------- */

typedef struct inside {
    kinlume_client* client;
    waiter w;
    int destroy; /* else uninitialize */
    int frames;
    /* Frames delivered after the stop or destroy had returned; there must be none. */
    int frames_after;
    int result;
    int done;
} inside;

/* Ends its own client from inside the third frame's callback. */
static void act_inside(const kinlume_frame* frame, void* user) {
    inside* s = (inside*)user;
    (void)frame;
    /* Comes first so that a later frame is counted without using the client, which may already be
       destroyed. */
    if (s->done) {
        ++s->frames_after;
        return;
    }
    if (++s->frames < 3) return;
    if (s->destroy) {
        kinlume_client_destroy(s->client);
        /* Destroy returns nothing, so a plain return counts as success. */
        s->result = KINLUME_OK;
    } else {
        s->result = kinlume_client_uninitialize(s->client);
    }
    /* Raised after the call has come back, so a stop that deadlocks on its own thread shows up as
       a timeout in the main thread. */
    signal_flag(&s->w, &s->done);
}

/* Waits until `count()` is back to `limit` or below: a listener let go from
 * inside its callback ends on its own just after, and the socket it closes
 * is gone a moment later; under Wine the emulator's own descriptors come
 * and go too. A thread or descriptor that a stop leaks stays. */
static int returns_to(int (*count)(void), int limit) {
    /* Checks every 5 ms up to 2000 times, so it gives up after about 10 seconds. */
    struct timespec pause = {0, 5 * 1000 * 1000};
    int i;
    for (i = 0; i < 2000; ++i) {
        if (count() <= limit) return 1;
        nanosleep(&pause, NULL);
    }
    return 0;
}

/* Runs two rounds with a fresh client each, first stopping it from the callback and then
   destroying it. */
static void test_inside_callback(int port) {
    int destroy;
    for (destroy = 0; destroy <= 1; ++destroy) {
        inside s;
        /* Both counts are taken before the client exists, so what it opens must be gone again at
           the end of the round. */
        const int threads = testsim_threads();
        const int descriptors = testsim_open_descriptors();
        memset(&s, 0, sizeof s);
        waiter_init(&s.w);
        s.destroy = destroy;
        s.client = kinlume_client_create(connection_type);
        kinlume_client_set_data_callback(s.client, act_inside, &s);
        CHECK(kinlume_client_initialize(s.client, "127.0.0.1", "127.0.0.1", port, data_port) == KINLUME_OK,
              "initialize");
        CHECK(wait_for(&s.w, &s.done, 20), "%s from the callback", destroy ? "destroy" : "uninitialize");
        CHECK(s.result == KINLUME_OK, "result %d", s.result);
        CHECK(returns_to(testsim_threads, threads), "threads back to %d, now %d", threads, testsim_threads());
        /* In the destroy round the pointer is no longer valid, so the restart and the second
           destroy belong to the other round. */
        if (!destroy) {
            CHECK(s.frames_after == 0, "%d frames after a stop", s.frames_after);
            /* The stopped client starts again and stops from outside. */
            CHECK(kinlume_client_initialize(s.client, "127.0.0.1", "127.0.0.1", port, data_port) == KINLUME_OK,
                  "restart");
            /* `done` is still set from the first run, so frames of the restarted client are just
               counted and don't trigger another stop from the callback. */
            CHECK(kinlume_client_uninitialize(s.client) == KINLUME_OK, "stop after a restart");
            kinlume_client_destroy(s.client);
        }
        /* Checked after the client is destroyed in either round, since a stopped client could
           still be holding something. */
        CHECK(returns_to(testsim_open_descriptors, descriptors), "descriptors %d, were %d", testsim_open_descriptors(),
              descriptors);
        waiter_destroy(&s.w);
    }
}

/* ----- a server that does not answer --------------------------------------- */

static void test_no_server(int silent_port) {
    kinlume_client* client = kinlume_client_create(KINLUME_UNICAST);
    /* Points to itself so that it isn't NULL beforehand; the check for NULL below then proves the
       call cleared it. `response` and `size` are seeded for the same reason. */
    kinlume_data_descriptions* models = (kinlume_data_descriptions*)&models;
    void* response = &response;
    int size = 7;
    /* Starting succeeds even though nobody answers; the missing server shows in the calls that
       need a reply. */
    CHECK(kinlume_client_initialize(client, "127.0.0.1", "127.0.0.1", silent_port, 0) == KINLUME_OK, "initialize");
    CHECK(kinlume_client_send_message_and_wait(client, "FrameRate", 2, 20, &response, &size) == KINLUME_ERROR_NETWORK,
          "no reply");
    CHECK(response == NULL && size == 0, "no reply bytes");
    CHECK(kinlume_client_get_data_descriptions(client, &models) == 0 && models == NULL, "no models");
    kinlume_client_destroy(client); /* still running: destroy ends it */
}

/* ----- NULL arguments --------------------------------------------------------- */

static void ignore_frame(const kinlume_frame* frame, void* user) {
    (void)frame;
    (void)user;
}

/* Makes each call with one bad argument, or on a client that was never started, and compares the
   result with a table. */
static void test_null_arguments(void) {
    kinlume_server_description server;
    kinlume_data_descriptions* models = (kinlume_data_descriptions*)&models;
    void* response = &response;
    int size = 7, h, m, s, f, sub;
    /* The identity rotation is valid input, so a refusal must come from the argument the row gets
       wrong. */
    float q[4] = {0, 0, 0, 1}, x, y, z;
    char text[32];
    kinlume_frame_arrival arrival;
    kinlume_client* client = kinlume_client_create(KINLUME_MULTICAST);
    /* The calls run while the table is initialized. C leaves the order of side effects among
       initializers open, so a row must not depend on what another row has done. */
    struct {
        const char* call;
        int result;
        int expected;
    } table[] = {
        {"initialize(NULL)", kinlume_client_initialize(NULL, "127.0.0.1", "127.0.0.1", 0, 0), KINLUME_ERROR_NO_CORE},
        {"initialize(server NULL)", kinlume_client_initialize(client, NULL, NULL, 0, 0), KINLUME_ERROR_INVALID_ARGUMENT},
        {"uninitialize(NULL)", kinlume_client_uninitialize(NULL), KINLUME_ERROR_NO_CORE},
        {"uninitialize(never started)", kinlume_client_uninitialize(client), KINLUME_ERROR_NO_CORE},
        {"get_server_description(NULL)", kinlume_client_get_server_description(NULL, &server), KINLUME_ERROR_NO_CORE},
        {"get_server_description(out NULL)", kinlume_client_get_server_description(client, NULL),
         KINLUME_ERROR_INVALID_ARGUMENT},
        {"get_server_description(never started)", kinlume_client_get_server_description(client, &server),
         KINLUME_ERROR_NETWORK},
        {"get_data_descriptions(NULL)", kinlume_client_get_data_descriptions(NULL, &models), KINLUME_ERROR_NO_CORE},
        {"get_data_descriptions(out NULL)", kinlume_client_get_data_descriptions(client, NULL),
         KINLUME_ERROR_INVALID_ARGUMENT},
        {"send_message_and_wait(NULL)", kinlume_client_send_message_and_wait(NULL, "x", 1, 1, &response, &size),
         KINLUME_ERROR_NO_CORE},
        {"send_message_and_wait(message NULL)",
         kinlume_client_send_message_and_wait(client, NULL, 1, 1, &response, &size), KINLUME_ERROR_INVALID_ARGUMENT},
        {"send_message_and_wait(tries -1)", kinlume_client_send_message_and_wait(client, "x", -1, 1, NULL, NULL),
         KINLUME_ERROR_INVALID_ARGUMENT},
        {"send_message(NULL)", kinlume_client_send_message(NULL, "x"), KINLUME_ERROR_NO_CORE},
        {"send_message(message NULL)", kinlume_client_send_message(client, NULL), KINLUME_ERROR_INVALID_ARGUMENT},
        {"get_frame_arrival(NULL)", kinlume_client_get_frame_arrival(NULL, &arrival), KINLUME_ERROR_NO_CORE},
        {"get_frame_arrival(out NULL)", kinlume_client_get_frame_arrival(client, NULL), KINLUME_ERROR_INVALID_ARGUMENT},
        {"get_polled_frame_arrival(NULL)", kinlume_client_get_polled_frame_arrival(NULL, &arrival),
         KINLUME_ERROR_NO_CORE},
        {"get_polled_frame_arrival(out NULL)", kinlume_client_get_polled_frame_arrival(client, NULL),
         KINLUME_ERROR_INVALID_ARGUMENT},
        {"get_polled_frame_arrival(none yet)", kinlume_client_get_polled_frame_arrival(client, &arrival), KINLUME_OK},
        {"quat_to_euler(q NULL)", kinlume_quat_to_euler(NULL, 0, &x, &y, &z), KINLUME_ERROR_INVALID_ARGUMENT},
        {"quat_to_euler(x NULL)", kinlume_quat_to_euler(q, 0, NULL, &y, &z), KINLUME_ERROR_INVALID_ARGUMENT},
        {"quat_to_euler(z NULL)", kinlume_quat_to_euler(q, 0, &x, &y, NULL), KINLUME_ERROR_INVALID_ARGUMENT},
        {"quat_to_euler(order 24)", kinlume_quat_to_euler(q, 24, &x, &y, &z), KINLUME_ERROR_INVALID_ARGUMENT},
        {"quat_to_euler(order -1)", kinlume_quat_to_euler(q, -1, &x, &y, &z), KINLUME_ERROR_INVALID_ARGUMENT},
        {"split_timecode(hours NULL)", kinlume_split_timecode(0, 0, NULL, &m, &s, &f, &sub),
         KINLUME_ERROR_INVALID_ARGUMENT},
        {"split_timecode(subframe NULL)", kinlume_split_timecode(0, 0, &h, &m, &s, &f, NULL),
         KINLUME_ERROR_INVALID_ARGUMENT},
        {"format_timecode(text NULL)", kinlume_format_timecode(0, 0, NULL, 32), KINLUME_ERROR_INVALID_ARGUMENT},
        {"format_timecode(size 0)", kinlume_format_timecode(0, 0, text, 0), KINLUME_ERROR_INVALID_ARGUMENT},
    };
    size_t i;
    for (i = 0; i < sizeof table / sizeof table[0]; ++i)
        CHECK(table[i].result == table[i].expected, "%s gave %d", table[i].call, table[i].result);
    /* Checks the seeded values after rows that passed these outputs to a refused call. */
    CHECK(response == NULL && size == 0, "outputs cleared on refusal");
    /* Asking for a polled arrival before any frame is no error: it returns KINLUME_OK and says so
       through the source, with both times 0. */
    CHECK(arrival.source == KINLUME_ARRIVAL_NONE && arrival.utcNs == 0 && arrival.monotonicNs == 0,
          "no arrival before a frame: source %d", (int)arrival.source);
    CHECK(kinlume_client_poll_frame(NULL) == NULL, "poll_frame(NULL)");
    /* The calls without a result must simply return. */
    kinlume_client_set_data_callback(NULL, ignore_frame, NULL);
    kinlume_client_set_multicast_group(NULL, "239.1.1.1");
    kinlume_client_set_multicast_group(client, NULL);
    kinlume_free_data_descriptions(NULL);
    kinlume_version(NULL);
    kinlume_client_destroy(NULL);
    /* Also covers destroying a client that was never started. */
    kinlume_client_destroy(client);
    /* Adds one pass for getting this far, as a crash in the calls above would end the program
       before the summary. */
    CHECK(1, "calls without a result returned");
}

/* ----- helpers ------------------------------------------------------------------ */

static int log_lines = 0;
/* Counts just lines at info level or above that begin with the eight characters "[Client]", so
   other messages don't affect the test. */
static void count_log(int level, const char* message) {
    if (level >= KINLUME_LOG_INFO && strncmp(message, "[Client]", 8) == 0) ++log_lines;
}

static void test_helpers(int port) {
    const float half_x[4] = {0.70710678f, 0, 0, 0.70710678f};
    const float skewed[4] = {0.1f, 0.2f, 0.3f, 0.9f};
    float a, b, c;
    int h, m, s, f, sub;
    char text[KINLUME_TIMECODE_TEXT_SIZE];
    unsigned char version[4];
    kinlume_client* client;

    CHECK(kinlume_quat_to_euler(half_x, KINLUME_EULER_XYZs, &a, &b, &c) == KINLUME_OK, "euler");
    CHECK(a == 1.5707964f && b == 0 && c == 0, "XYZs of pi/2 about X: %g %g %g", a, b, c);
    CHECK(kinlume_quat_to_euler(half_x, KINLUME_EULER_ZYXr, &a, &b, &c) == KINLUME_OK, "euler");
    CHECK(a == 0 && b == 0 && c == 1.5707964f, "ZYXr of pi/2 about X: %g %g %g", a, b, c);
    CHECK(kinlume_quat_to_euler(skewed, KINLUME_EULER_XYZs, &a, &b, &c) == KINLUME_OK, "euler");
    CHECK(fabs(a - 0.339293) < 1e-5 && fabs(b - 0.321289) < 1e-5 && fabs(c - 0.699000) < 1e-5, "XYZs %g %g %g", a,
          b, c);

    CHECK(kinlume_split_timecode(0x0A3B3B1Du, 7, &h, &m, &s, &f, &sub) == KINLUME_OK, "split");
    CHECK(h == 10 && m == 59 && s == 59 && f == 29 && sub == 7, "%d:%d:%d:%d.%d", h, m, s, f, sub);
    CHECK(kinlume_format_timecode(0x0A3B3B1Du, 1, text, 14) == KINLUME_OK && strcmp(text, "10:59:59:29.1") == 0,
          "format into 14 bytes: \"%s\"", text);
    CHECK(kinlume_format_timecode(0x0A3B3B1Du, 1, text, 13) == KINLUME_ERROR_INVALID_ARGUMENT && text[0] == '\0',
          "13 bytes are too few");
    /* The subframe is unsigned: its highest bit set is no minus sign. */
    CHECK(kinlume_format_timecode(0, 0x80000000u, text, sizeof text) == KINLUME_OK &&
              strcmp(text, "00:00:00:00.2147483648") == 0,
          "subframe 0x80000000: \"%s\"", text);
    CHECK(kinlume_format_timecode(0xFFFFFFFFu, 0xFFFFFFFFu, text, sizeof text) == KINLUME_OK &&
              strcmp(text, "255:255:255:255.4294967295") == 0,
          "the widest text fits KINLUME_TIMECODE_TEXT_SIZE: \"%s\"", text);
    CHECK(kinlume_format_timecode(0xFFFFFFFFu, 0xFFFFFFFFu, text, 27) == KINLUME_OK, "27 bytes hold the widest text");
    CHECK(kinlume_format_timecode(0xFFFFFFFFu, 0xFFFFFFFFu, text, 26) == KINLUME_ERROR_INVALID_ARGUMENT,
          "26 bytes are too few for it");

    kinlume_version(version);
    CHECK(version[0] == KINLUME_VERSION_MAJOR && version[1] == KINLUME_VERSION_MINOR &&
              version[2] == KINLUME_VERSION_PATCH && version[3] == KINLUME_VERSION_REVISION,
          "version %d.%d.%d.%d", version[0], version[1], version[2], version[3]);
    CHECK(kinlume_abi_version() == KINLUME_ABI_VERSION, "abi %d", kinlume_abi_version());

    /* The log callback receives the client's lines, and none once removed. */
    kinlume_set_log_callback(KINLUME_LOG_DEBUG, count_log);
    client = kinlume_client_create(KINLUME_UNICAST);
    kinlume_client_initialize(client, "127.0.0.1", "127.0.0.1", port, 0);
    kinlume_client_destroy(client);
    CHECK(log_lines > 0, "log lines: %d", log_lines);
    kinlume_set_log_callback(KINLUME_LOG_WARNING, NULL);
    log_lines = 0;
    client = kinlume_client_create(KINLUME_UNICAST);
    kinlume_client_initialize(client, "127.0.0.1", "127.0.0.1", port, 0);
    kinlume_client_destroy(client);
    CHECK(log_lines == 0, "log lines after removal: %d", log_lines);
}

/* ----- result texts, ports and message lengths -------------------------------- */

static void test_result_texts(void) {
    struct {
        int result;
        const char* text;
    } table[] = {
        {KINLUME_OK, "success"},
        {KINLUME_ERROR_INTERNAL, "already initialized, or a reply of an unexpected type"},
        {KINLUME_ERROR_NETWORK, "network or server failure, no reply, or no server known"},
        {KINLUME_ERROR_NOT_RECOGNIZED, "the server did not recognise the request"},
        {KINLUME_ERROR_NO_CORE, "no client, or not initialized"},
        {KINLUME_ERROR_INVALID_ARGUMENT, "an argument is missing or out of range"},
        {2, "unknown result"},
        {5, "unknown result"},
        {-3, "unknown result"},
        {INT_MIN, "unknown result"},
        {INT_MAX, "unknown result"},
    };
    size_t i;
    for (i = 0; i < sizeof table / sizeof table[0]; ++i) {
        const char* text = kinlume_result_text(table[i].result);
        CHECK(text != NULL && strcmp(text, table[i].text) == 0, "result %d: \"%s\"", table[i].result,
              text != NULL ? text : "(null)");
    }
}

/* A port is 16 bits wide; one above 65535 was wrapped (70000 became 4464). */
static void test_port_range(void) {
    struct {
        int command_port;
        int data_port;
        int expected;
    } table[] = {
        {70000, 0, KINLUME_ERROR_INVALID_ARGUMENT}, {65536, 0, KINLUME_ERROR_INVALID_ARGUMENT},
        {0, 65536, KINLUME_ERROR_INVALID_ARGUMENT}, {INT_MAX, INT_MAX, KINLUME_ERROR_INVALID_ARGUMENT},
        {65535, 65535, KINLUME_OK}, /* nobody there: a unicast start needs no server */
    };
    size_t i;
    for (i = 0; i < sizeof table / sizeof table[0]; ++i) {
        kinlume_client* client = kinlume_client_create(KINLUME_UNICAST);
        const int result = kinlume_client_initialize(client, "127.0.0.1", "127.0.0.1", table[i].command_port,
                                                     table[i].data_port);
        CHECK(result == table[i].expected, "initialize with ports %d, %d gave %d", table[i].command_port,
              table[i].data_port, result);
        /* A refused start started nothing. */
        CHECK(kinlume_client_uninitialize(client) == (result == KINLUME_OK ? KINLUME_OK : KINLUME_ERROR_NO_CORE),
              "uninitialize after ports %d, %d", table[i].command_port, table[i].data_port);
        kinlume_client_destroy(client);
    }
}

/* The longest text whose datagram UDP over IPv4 sends, and longer ones. The
 * simulator refuses unknown requests: a refusal shows the request arrived. */
static void test_message_lengths(int port) {
    const size_t lengths[] = {KINLUME_MAX_MESSAGE_LENGTH, KINLUME_MAX_MESSAGE_LENGTH + 1, 65534, 65535, 200000};
    char* text = (char*)malloc(200001);
    kinlume_client* client = kinlume_client_create(KINLUME_UNICAST);
    size_t i;
    void* response;
    int size;
    CHECK(kinlume_client_send_message(client, "not started") == KINLUME_ERROR_NETWORK,
          "a message before initialize is not sent");
    CHECK(kinlume_client_initialize(client, "127.0.0.1", "127.0.0.1", port, 0) == KINLUME_OK, "initialize");
    for (i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
        const int fits = lengths[i] <= KINLUME_MAX_MESSAGE_LENGTH;
        memset(text, 'm', lengths[i]);
        text[lengths[i]] = '\0';
        CHECK(kinlume_client_send_message(client, text) == (fits ? KINLUME_OK : KINLUME_ERROR_INVALID_ARGUMENT),
              "send_message of %lu characters", (unsigned long)lengths[i]);
        response = &response;
        size = 7;
        CHECK(kinlume_client_send_message_and_wait(client, text, 3, 1000, &response, &size) ==
                  (fits ? KINLUME_ERROR_NOT_RECOGNIZED : KINLUME_ERROR_INVALID_ARGUMENT),
              "send_message_and_wait of %lu characters", (unsigned long)lengths[i]);
        CHECK(response == NULL && size == 0, "no reply bytes for %lu characters", (unsigned long)lengths[i]);
    }
    kinlume_client_destroy(client);
    free(text);
}

/* ----- layouts as C sees them ------------------------------------------------ */

static void test_layouts(void) {
/* The names go to the fixture as strings. A name it doesn't know comes back as -1, which no offset
   equals, so that fails too. */
#define C_OFFSET(c_record, native_record, field)                                                         \
    CHECK((long)offsetof(c_record, field) == testsim_native_offset(#c_record, #field), "%s.%s at %ld, native %ld", \
          #c_record, #field, (long)offsetof(c_record, field), testsim_native_offset(#c_record, #field));
#define C_SIZE(c_record, native_record) \
    CHECK((long)sizeof(c_record) == testsim_native_size(#c_record), "sizeof %s", #c_record);
    TESTSIM_LAYOUT_RECORDS(C_SIZE)
    TESTSIM_LAYOUT_FIELDS(C_OFFSET)
#undef C_OFFSET
#undef C_SIZE
    if (sizeof(void*) == 8) {
        /* The sizes every consumer of the records agrees on. */
        CHECK(sizeof(kinlume_frame) == 148056, "frame %lu", (unsigned long)sizeof(kinlume_frame));
        /* These fixed numbers hold for 8-byte pointers, since the records contain pointers. They
           catch a change made to the C and the native record alike, which the comparison above
           would accept. */
        CHECK(sizeof(kinlume_rigid_body_data) == 72, "rigid body");
        CHECK(sizeof(kinlume_marker_set_data) == 272, "marker set");
        /* An odd size is possible just for a record with alignment 1, so this one has no padding
           at all. */
        CHECK(sizeof(kinlume_server_description) == 525, "server description");
        CHECK(sizeof(kinlume_data_descriptions) == 3208, "descriptions");
        CHECK(sizeof(kinlume_skeleton_description) == 55464, "skeleton description");
    }
}

int main(int argc, char** argv) {
    testsim* sim;
    testsim* silent;
    int silent_port;
    if (argc > 1 && strcmp(argv[1], "multicast") == 0) {
        /* The streaming tests again, on a multicast client. */
        connection_type = KINLUME_MULTICAST;
        data_port = MULTICAST_DATA_PORT;
        sim = testsim_start_multicast(240, MULTICAST_DATA_PORT);
        if (sim == NULL) {
            printf("capi: 0 passed, 1 failed (no simulator)\n");
            return 1;
        }
        test_stream(sim, testsim_command_port(sim));
        test_inside_callback(testsim_command_port(sim));
        testsim_stop(sim);
        printf("capi: %d passed, %d failed\n", passed, failed);
        return failed == 0 ? 0 : 1;
    }

    sim = testsim_start(240, 0);
    if (sim == NULL) {
        printf("capi: 0 passed, 1 failed (no simulator)\n");
        return 1;
    }
    /* A port nobody answers on: a simulator's, once it has stopped. */
    silent = testsim_start(1, 0);
    silent_port = silent != NULL ? testsim_command_port(silent) : 9;
    testsim_stop(silent);

    test_layouts();
    test_null_arguments();
    test_result_texts();
    test_port_range();
    test_message_lengths(testsim_command_port(sim));
    test_helpers(testsim_command_port(sim));
    test_stream(sim, testsim_command_port(sim));
    test_inside_callback(testsim_command_port(sim));
    test_no_server(silent_port);
    testsim_stop(sim);

    printf("capi: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
