/* The simulated server for the C and C# suites, callable from C: it streams
 * its scene to unicast clients on a free loopback port, and says what each
 * frame and the model definitions hold as a flat list of named fields, read
 * from the native records in C++. A test walks what it received in its own
 * language, in the same order and with the same names, and compares the two
 * lists; so the expectation never reads through the C layout under test. */
#ifndef KINLUME_TESTS_CAPI_SIMFIXTURE_H
#define KINLUME_TESTS_CAPI_SIMFIXTURE_H

#include <stdint.h>

#if defined(_WIN32)
#define TESTSIM_EXPORT __declspec(dllexport)
#else
#define TESTSIM_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct testsim testsim;

/* One field: "RigidBodies[2].Markers[1].x" with its number, or a text field
 * ("MarkerSets[0].MarkerSetName") with value 0 and its text. */
typedef struct testsim_field {
    char name[96];
    double value;
    char text[256];
} testsim_field;

/* A unicast simulator on 127.0.0.1 at `rate` frames per second, streaming
 * the default scene; `full` streams the largest scene that fits a datagram.
 * NULL when it cannot start. */
TESTSIM_EXPORT testsim* testsim_start(int rate, int full);
/* The same streaming to the default multicast group at `data_port`, from
 * 127.0.0.1 (only inside a private network namespace). */
TESTSIM_EXPORT testsim* testsim_start_multicast(int rate, int data_port);
/* The same with a scene of its own: counts as in kinlume-sim's options. */
TESTSIM_EXPORT testsim* testsim_start_scene(int rate, int rigid_bodies, int markers_per_body, int skeletons,
                                            int skeleton_bodies, int marker_sets, int labeled_markers,
                                            int other_markers);
TESTSIM_EXPORT void testsim_stop(testsim* sim);
TESTSIM_EXPORT int testsim_command_port(const testsim* sim);
TESTSIM_EXPORT int testsim_rate(const testsim* sim);
/* The fields of the frame with this frame number; their count, or -1 when
 * more than `capacity`. */
TESTSIM_EXPORT int testsim_frame_fields(testsim* sim, int32_t frame_number, testsim_field* out, int capacity);
/* The fields of the model definitions. */
TESTSIM_EXPORT int testsim_model_fields(testsim* sim, testsim_field* out, int capacity);
/* The reply to a text request; 1 when the server knows the request, else 0. */
TESTSIM_EXPORT int testsim_answer_text(const testsim* sim, const char* request, char* reply, int reply_size);
/* Descriptors open in this process (for leak checks). */
TESTSIM_EXPORT int testsim_open_descriptors(void);
/* Threads of this process. */
TESTSIM_EXPORT int testsim_threads(void);
/* Offset of a field and size of a record as the library's C++ compiler lays
 * out the native records (names as in LayoutFields.h); -1 when unknown. */
TESTSIM_EXPORT long testsim_native_offset(const char* record, const char* field);
TESTSIM_EXPORT long testsim_native_size(const char* record);

#ifdef __cplusplus
}
#endif

#endif
