/* Kinlume C interface: the native client for C and for every language that
 * calls C (C# through P/Invoke, Rust, Julia, MATLAB, LabVIEW, ...).
 *
 * A C99 header; it also compiles as C++. The records below have exactly the
 * layout of the native C++ records (<kinlume/KinlumeTypes.h>, checked field
 * by field when the library is built), so a frame reaches the data callback
 * without a copy.
 *
 * Threads and lifetimes:
 *  - the data callback runs on the library's listener thread; the frame it
 *    receives is reused for the next frame, so copy what you keep before the
 *    callback returns;
 *  - the callback may call kinlume_client_uninitialize or
 *    kinlume_client_destroy on its own client; after a destroy it must not
 *    touch the client or the frame again;
 *  - requests (send_message_and_wait, get_data_descriptions, poll_frame)
 *    block the calling thread; issue them from one thread at a time per
 *    client. A response stays valid until the next request on that client.
 *
 * A NULL client gives KINLUME_ERROR_NO_CORE (or NULL, or does nothing); a
 * NULL pointer where an argument is required gives
 * KINLUME_ERROR_INVALID_ARGUMENT. Nothing here crashes on a NULL argument. */
#ifndef KINLUME_KINLUME_H
#define KINLUME_KINLUME_H

#include <kinlume/KinlumeExport.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bumped on any incompatible change of this header's functions or records. */
#define KINLUME_ABI_VERSION 1

/* Result codes: the native client's ErrorCode values. kinlume_result_text
 * gives the words for each. */
#define KINLUME_OK 0                      /* success */
#define KINLUME_ERROR_INTERNAL 1          /* already initialized, or a reply of an unexpected type */
#define KINLUME_ERROR_NETWORK 3           /* network or server failure, no reply, no server known */
#define KINLUME_ERROR_NOT_RECOGNIZED 4    /* the server did not recognise the request */
#define KINLUME_ERROR_NO_CORE (-1)        /* no client (NULL), or not initialized */
#define KINLUME_ERROR_INVALID_ARGUMENT (-2) /* a required pointer is NULL, or a value is out of range */

/* Defaults: a tracking server's command port, data port and multicast
 * group, and the tries and wait of a text request where the caller names
 * none (kinlume_client_send_message_and_wait takes them as arguments). */
#define KINLUME_DEFAULT_COMMAND_PORT 1510
#define KINLUME_DEFAULT_DATA_PORT 1511
#define KINLUME_DEFAULT_MULTICAST_GROUP "239.255.42.99"
#define KINLUME_DEFAULT_REQUEST_TRIES 10
#define KINLUME_DEFAULT_REQUEST_TIMEOUT_MS 20

/* The longest text (bytes, without its terminator) that a request or a
 * one-way message carries: its datagram is then the largest that UDP over
 * IPv4 sends (65,507 bytes). */
#define KINLUME_MAX_MESSAGE_LENGTH 65502

/* Connection types. */
#define KINLUME_MULTICAST 0
#define KINLUME_UNICAST 1

/* kinlume_description_entry.type */
#define KINLUME_DESCRIPTOR_MARKER_SET 0
#define KINLUME_DESCRIPTOR_RIGID_BODY 1
#define KINLUME_DESCRIPTOR_SKELETON 2

/* Log levels; the level given to kinlume_set_log_callback is the highest delivered. */
#define KINLUME_LOG_INFO 1
#define KINLUME_LOG_WARNING 2
#define KINLUME_LOG_ERROR 3
#define KINLUME_LOG_DEBUG 4

/* Euler orders for kinlume_quat_to_euler: s = static axes, r = rotating axes. */
#define KINLUME_EULER_XYZs 0
#define KINLUME_EULER_XYXs 1
#define KINLUME_EULER_XZYs 2
#define KINLUME_EULER_XZXs 3
#define KINLUME_EULER_YZXs 4
#define KINLUME_EULER_YZYs 5
#define KINLUME_EULER_YXZs 6
#define KINLUME_EULER_YXYs 7
#define KINLUME_EULER_ZXYs 8
#define KINLUME_EULER_ZXZs 9
#define KINLUME_EULER_ZYXs 10
#define KINLUME_EULER_ZYZs 11
#define KINLUME_EULER_ZYXr 12
#define KINLUME_EULER_XYXr 13
#define KINLUME_EULER_YZXr 14
#define KINLUME_EULER_XZXr 15
#define KINLUME_EULER_XZYr 16
#define KINLUME_EULER_YZYr 17
#define KINLUME_EULER_ZXYr 18
#define KINLUME_EULER_YXYr 19
#define KINLUME_EULER_YXZr 20
#define KINLUME_EULER_ZXZr 21
#define KINLUME_EULER_XYZr 22
#define KINLUME_EULER_ZYZr 23

/* Capacities of the records. */
#define KINLUME_MAX_NAMELENGTH 256
#define KINLUME_MAX_MARKERSETS 200
#define KINLUME_MAX_RIGIDBODIES 1000
#define KINLUME_MAX_SKELETONS 100
#define KINLUME_MAX_LABELED_MARKERS 1000
#define KINLUME_MAX_RIGIDBODY_MARKERS 10
#define KINLUME_MAX_DESCRIPTIONS 200
#define KINLUME_MAX_SKELETON_RIGIDBODIES 200

/* Text of kinlume_format_timecode: "hh:mm:ss:ff.s", at most this many bytes. */
#define KINLUME_TIMECODE_TEXT_SIZE 28

/* ----- frame records (valid until the next frame into the same record) ---- */

typedef float kinlume_marker_position[3]; /* x, y, z */

typedef struct kinlume_marker_set_data {
    char MarkerSetName[KINLUME_MAX_NAMELENGTH];
    int32_t nMarkers;
    kinlume_marker_position* Markers; /* nMarkers positions */
} kinlume_marker_set_data;

typedef struct kinlume_rigid_body_data {
    int32_t ID;
    float x, y, z;
    float qx, qy, qz, qw;
    int32_t nMarkers;                 /* 0 to 10 */
    kinlume_marker_position* Markers; /* nMarkers positions */
    int32_t* MarkerIdArray;           /* nMarkers IDs; NULL when the server sent none */
    float* MarkerSizeArray;           /* nMarkers sizes; NULL when the server sent none */
    float MeanError;
} kinlume_rigid_body_data;

typedef struct kinlume_skeleton_sample {
    int32_t ID;
    int32_t nRigidBodies;
    kinlume_rigid_body_data* RigidBodies; /* nRigidBodies entries */
} kinlume_skeleton_sample;

typedef struct kinlume_labeled_marker {
    int32_t ID;
    float x, y, z;
    float size;
} kinlume_labeled_marker;

/* One decoded frame (about 145 KiB). Bound every loop by the capacity as well
 * as by the count. */
typedef struct kinlume_frame {
    int32_t iFrame;
    int32_t nMarkerSets; /* 0 to 200 */
    kinlume_marker_set_data MarkerSets[KINLUME_MAX_MARKERSETS];
    int32_t nOtherMarkers; /* as received; zero or less means none */
    kinlume_marker_position* OtherMarkers;
    int32_t nRigidBodies; /* 0 to 1000 */
    kinlume_rigid_body_data RigidBodies[KINLUME_MAX_RIGIDBODIES];
    int32_t nSkeletons; /* 0 to 100 */
    kinlume_skeleton_sample Skeletons[KINLUME_MAX_SKELETONS];
    int32_t nMarkers; /* labeled markers, 0 to 1000 */
    kinlume_labeled_marker LabeledMarkers[KINLUME_MAX_LABELED_MARKERS];
    float fLatency;
    uint32_t PackedTimecode; /* hours, minutes, seconds, frames from the highest byte */
    uint32_t Subframe;
} kinlume_frame;

/* When the datagram of a frame reached this host. */
#define KINLUME_ARRIVAL_NONE 0   /* no frame has arrived yet; both times are 0 */
#define KINLUME_ARRIVAL_KERNEL 1 /* stamped by the system as it reached the socket */
#define KINLUME_ARRIVAL_HOST 2   /* the clocks read right after the receive */

typedef struct kinlume_frame_arrival {
    int64_t utcNs;       /* UTC nanoseconds since the Unix epoch */
    int64_t monotonicNs; /* the monotonic clock (CLOCK_MONOTONIC on Linux), nanoseconds */
    int32_t source;      /* a KINLUME_ARRIVAL_ value */
    int32_t reserved;    /* 0 */
} kinlume_frame_arrival;

/* ----- server description ------------------------------------------------- */

typedef struct kinlume_server_description {
    uint8_t HostPresent;                          /* nonzero once the server has answered */
    char HostComputerName[KINLUME_MAX_NAMELENGTH]; /* from a reverse lookup: sanitise before display */
    uint8_t HostComputerAddress[4];               /* IPv4 address, first octet first */
    char HostApp[KINLUME_MAX_NAMELENGTH];         /* server application's name: sanitise before display */
    uint8_t HostAppVersion[4];
    uint8_t KinlumeVersion[4]; /* protocol version of the server */
} kinlume_server_description;

/* ----- model definitions -------------------------------------------------- */

typedef struct kinlume_marker_set_description {
    char Name[KINLUME_MAX_NAMELENGTH];
    int32_t nMarkers;
    char** MarkerNames; /* nMarkers names */
} kinlume_marker_set_description;

typedef struct kinlume_rigid_body_description {
    char Name[KINLUME_MAX_NAMELENGTH];
    int32_t ID;
    int32_t parentID;
    float offsetx, offsety, offsetz;
} kinlume_rigid_body_description;

typedef struct kinlume_skeleton_description {
    char Name[KINLUME_MAX_NAMELENGTH];
    int32_t ID;
    int32_t nRigidBodies; /* 0 to 200 */
    kinlume_rigid_body_description RigidBodies[KINLUME_MAX_SKELETON_RIGIDBODIES];
} kinlume_skeleton_description;

typedef struct kinlume_description_entry {
    int32_t type;      /* a KINLUME_DESCRIPTOR_ value, or whatever the server sent */
    void* Description; /* the record that type names; NULL for any other type */
} kinlume_description_entry;

/* A list handed out by kinlume_client_get_data_descriptions belongs to the
 * caller until kinlume_free_data_descriptions. Descriptions and a skeleton's
 * RigidBodies hold only the entries their counts name. */
typedef struct kinlume_data_descriptions {
    int32_t nDescriptions; /* at most 200 */
    kinlume_description_entry Descriptions[KINLUME_MAX_DESCRIPTIONS];
} kinlume_data_descriptions;

/* ----- the client ----------------------------------------------------------- */

typedef struct kinlume_client kinlume_client; /* opaque */

typedef void (*kinlume_data_callback)(const kinlume_frame* frame, void* user);
typedef void (*kinlume_log_callback)(int level, const char* message);

/* KINLUME_MULTICAST 0, KINLUME_UNICAST 1 (any other value is unicast too);
 * NULL when the client cannot be made. */
KINLUME_EXPORT kinlume_client* kinlume_client_create(int connection_type);
/* Ends a running connection first; NULL is allowed. May be called from
 * inside the client's own data callback. */
KINLUME_EXPORT void kinlume_client_destroy(kinlume_client* client);

/* local_address: the local interface, NULL or "" for the first local address.
 * server_address: the server, "" for the local interface. Ports of 0 or less
 * keep the current ones (the defaults initially); a port above 65535 gives
 * KINLUME_ERROR_INVALID_ARGUMENT, and nothing is started. */
KINLUME_EXPORT int kinlume_client_initialize(kinlume_client* client, const char* local_address,
                                             const char* server_address, int command_port, int data_port);
/* Stops the listeners and closes the sockets; may be called from inside the
 * data callback. KINLUME_ERROR_NO_CORE when not initialized. */
KINLUME_EXPORT int kinlume_client_uninitialize(kinlume_client* client);

/* Set it before initialize; a NULL callback stops the delivery. */
KINLUME_EXPORT void kinlume_client_set_data_callback(kinlume_client* client, kinlume_data_callback callback,
                                                     void* user);
/* Dotted quad; takes effect at the next initialize. */
KINLUME_EXPORT void kinlume_client_set_multicast_group(kinlume_client* client, const char* group);

/* Copies what is known of the server; KINLUME_ERROR_NETWORK before a start. */
KINLUME_EXPORT int kinlume_client_get_server_description(kinlume_client* client, kinlume_server_description* out);
/* Asks for the model definitions. Returns the number of descriptions, 0 with
 * *out NULL when the server did not answer, or a negative error; a list in
 * *out is the caller's, released with kinlume_free_data_descriptions. */
KINLUME_EXPORT int kinlume_client_get_data_descriptions(kinlume_client* client, kinlume_data_descriptions** out);
/* NULL is allowed. */
KINLUME_EXPORT void kinlume_free_data_descriptions(kinlume_data_descriptions* descriptions);

/* Sends a text request and waits `tries` times `timeout_ms` for the reply.
 * On success *response (may be NULL) points at the reply's bytes and
 * *response_size (may be NULL) holds their number, valid until the next
 * request on this client. A message longer than KINLUME_MAX_MESSAGE_LENGTH
 * gives KINLUME_ERROR_INVALID_ARGUMENT, and nothing is sent. */
KINLUME_EXPORT int kinlume_client_send_message_and_wait(kinlume_client* client, const char* message, int tries,
                                                        int timeout_ms, void** response, int* response_size);
/* Sends a one-way message: KINLUME_ERROR_INVALID_ARGUMENT for one longer
 * than KINLUME_MAX_MESSAGE_LENGTH, KINLUME_ERROR_NETWORK when it could not be
 * sent (as before initialize). */
KINLUME_EXPORT int kinlume_client_send_message(kinlume_client* client, const char* message);
/* Asks for one frame; NULL when none arrived. Valid until the next frame reply. */
KINLUME_EXPORT const kinlume_frame* kinlume_client_poll_frame(kinlume_client* client);

/* The arrival times of the frame being handed to the data callback; call it
 * only from inside that callback. */
KINLUME_EXPORT int kinlume_client_get_frame_arrival(kinlume_client* client, kinlume_frame_arrival* out);
/* The arrival times of the frame that the last successful poll_frame returned. */
KINLUME_EXPORT int kinlume_client_get_polled_frame_arrival(kinlume_client* client, kinlume_frame_arrival* out);

/* Process-wide: the log callback (NULL: none) and the highest level delivered. */
KINLUME_EXPORT void kinlume_set_log_callback(int level, kinlume_log_callback callback);

/* The quaternion q (x, y, z, w) as three Euler angles in radians for a
 * KINLUME_EULER_ order. */
KINLUME_EXPORT int kinlume_quat_to_euler(const float q[4], int order, float* x, float* y, float* z);
/* The parts of a packed timecode. */
KINLUME_EXPORT int kinlume_split_timecode(unsigned timecode, unsigned subframe, int* hours, int* minutes,
                                          int* seconds, int* frames, int* subframe_out);
/* "hh:mm:ss:ff.s" into text; KINLUME_ERROR_INVALID_ARGUMENT when it does not
 * fit text_size bytes (KINLUME_TIMECODE_TEXT_SIZE always do). */
KINLUME_EXPORT int kinlume_format_timecode(unsigned timecode, unsigned subframe, char* text, int text_size);

/* The words for a result code, the same in every interface of the library
 * ("unknown result" for a value that is none); never NULL. */
KINLUME_EXPORT const char* kinlume_result_text(int result);

/* The library's version: major, minor, build, revision. */
KINLUME_EXPORT void kinlume_version(unsigned char version[4]);
/* KINLUME_ABI_VERSION of the library that is loaded. */
KINLUME_EXPORT int kinlume_abi_version(void);

/* ----- axis conventions (Kinlume's own) ------------------------------------
 * Each convention by the direction of its axes in the room, whose forward,
 * left and up make a right-handed set (forward x left = up):
 *   KINLUME_AXES_Y_UP_RIGHT_HANDED  +X left, +Y up, +Z forward   most servers, the simulator
 *   KINLUME_AXES_Z_UP_RIGHT_HANDED  +X forward, +Y left, +Z up   ROS REP 103, Foxglove
 *   KINLUME_AXES_Y_UP_LEFT_HANDED   +X right, +Y up, +Z forward  Unity
 *   KINLUME_AXES_Z_UP_LEFT_HANDED   +X forward, +Y right, +Z up  Unreal Engine
 * A server's axes are KINLUME_AXES_Y_UP_RIGHT_HANDED when its up axis is Y,
 * KINLUME_AXES_Z_UP_RIGHT_HANDED when it is Z. A position p becomes M p, M
 * being the axis change (kinlume_axes_matrix); an orientation's vector part
 * (qx, qy, qz) becomes det(M) M (qx, qy, qz) and qw stays: the same rotation
 * seen in the other axes. Exact (components move and change sign, nothing is
 * rounded); nothing is allocated. Every function returns KINLUME_OK, or
 * KINLUME_ERROR_INVALID_ARGUMENT for an unknown convention, a NULL pointer
 * or a negative count. */
#define KINLUME_AXES_Y_UP_RIGHT_HANDED 0
#define KINLUME_AXES_Z_UP_RIGHT_HANDED 1
#define KINLUME_AXES_Y_UP_LEFT_HANDED 2
#define KINLUME_AXES_Z_UP_LEFT_HANDED 3

/* M, row-major: every entry 0, 1 or -1. */
KINLUME_EXPORT int kinlume_axes_matrix(int from, int to, float matrix[9]);
/* In place: count positions (x, y, z) and count quaternions (qx, qy, qz, qw). */
KINLUME_EXPORT int kinlume_axes_convert_positions(int from, int to, float* xyz, int count);
KINLUME_EXPORT int kinlume_axes_convert_orientations(int from, int to, float* xyzw, int count);
/* In place: every position and orientation of a frame, every offset of a
 * model-definition list (one of kinlume_client_get_data_descriptions). */
KINLUME_EXPORT int kinlume_axes_convert_frame(int from, int to, kinlume_frame* frame);
KINLUME_EXPORT int kinlume_axes_convert_descriptions(int from, int to, kinlume_data_descriptions* descriptions);
/* From the next frame on the client hands out its frames (streamed and
 * polled) and model definitions converted from the server's axes to `to`,
 * and feeds an attached retimer converted frames. The same convention on
 * both sides (as at the start) converts nothing. */
KINLUME_EXPORT int kinlume_client_set_axes(kinlume_client* client, int server_axes, int to);

/* ----- retimer (Kinlume's own) ---------------------------------------------
 * The pose of every rigid body and skeleton segment at any time t of the
 * monotonic clock (kinlume_monotonic_ns, the clock of
 * kinlume_frame_arrival.monotonicNs): interpolated between the frames
 * around t on a time base fitted to the arrivals (cubic Hermite or linear
 * positions, slerp on the shorter arc), predicted with constant velocity a
 * short way past the newest frame, held beyond. One thread feeds (the
 * client's listener when attached); any number of threads may call
 * kinlume_retimer_pose_at and kinlume_retimer_get_clock. <kinlume/Retimer.h>
 * says more. */

/* kinlume_pose.state */
#define KINLUME_POSE_UNTRACKED 0    /* not tracked at t: the last tracked pose before t, or zeros */
#define KINLUME_POSE_INTERPOLATED 1 /* between the two frames around t */
#define KINLUME_POSE_PREDICTED 2    /* past the newest frame, within the prediction bound */
#define KINLUME_POSE_HELD 3         /* beyond the bound, or before the oldest frame kept: that frame's pose */

/* kinlume_retimer_options.interpolation */
#define KINLUME_INTERPOLATION_CUBIC 0
#define KINLUME_INTERPOLATION_LINEAR 1

typedef struct kinlume_retimer_options {
    int32_t maxBodies;         /* rigid bodies and skeleton segments kept, 1 to 100,000 (512) */
    int32_t historyFrames;     /* frames kept, 4 to 1,024 (16) */
    int32_t interpolation;     /* a KINLUME_INTERPOLATION_ value (cubic) */
    int32_t reserved;          /* 0 */
    double predictionPeriods;  /* prediction bound in frame periods, 0 to 100 (1.5) */
    double gapPeriods;         /* frames further apart are not interpolated across, 1 to 1,000 (3) */
    double fitSeconds;         /* arrivals the time base fits, 0.1 to 60 s (4), at most 1,024 of them */
} kinlume_retimer_options;

/* One body at the time asked for. */
typedef struct kinlume_pose {
    int32_t id;         /* the rigid body's or segment's ID, as in frames */
    int32_t skeletonId; /* the skeleton's ID for a segment, -1 for a rigid body of its own */
    float x, y, z;
    float qx, qy, qz, qw; /* a unit quaternion; all zero when untracked and none is kept */
    int32_t state;        /* a KINLUME_POSE_ value */
} kinlume_pose;

/* The time base and what the retimer has seen. A frame f's time on the
 * monotonic clock is newestFrameNs + (f - newestFrame) * periodNs. */
typedef struct kinlume_retimer_clock {
    double periodNs;       /* one frame period, 0 before the second frame */
    double residualNs;     /* RMS distance of the fitted arrivals from the line */
    int64_t newestFrameNs; /* the time of the newest frame */
    int64_t frames;        /* frames fed */
    int32_t newestFrame;   /* its number, as received */
    int32_t fittedFrames;  /* arrivals the line goes through */
    int32_t reanchors;     /* times the line started over: the arrivals left it */
    int32_t restarts;      /* times the frame numbers went back: a server restart */
    int32_t bodies;        /* bodies known: the length of a full kinlume_retimer_pose_at answer */
    int32_t bodiesIgnored; /* bodies of the newest frame beyond maxBodies */
} kinlume_retimer_clock;

typedef struct kinlume_retimer kinlume_retimer; /* opaque */

/* The defaults, to change before kinlume_retimer_create. */
KINLUME_EXPORT void kinlume_retimer_default_options(kinlume_retimer_options* options);
/* NULL options: the defaults. NULL when an option is out of range. */
KINLUME_EXPORT kinlume_retimer* kinlume_retimer_create(const kinlume_retimer_options* options);
/* NULL is allowed. A retimer attached to a client lives on, fed, until the
 * client lets it go (another attach, or the client's destroy). */
KINLUME_EXPORT void kinlume_retimer_destroy(kinlume_retimer* retimer);
/* Feeds the retimer with every frame the client receives, before the data
 * callback sees it; replaces a retimer attached to that client before. A
 * NULL retimer detaches the client's. */
KINLUME_EXPORT int kinlume_retimer_attach(kinlume_retimer* retimer, kinlume_client* client);
/* Feeds one frame by hand (a retimer that is attached needs none): the
 * frame and the monotonic time its datagram arrived. */
KINLUME_EXPORT int kinlume_retimer_feed(kinlume_retimer* retimer, const kinlume_frame* frame,
                                        int64_t arrival_monotonic_ns);
/* The pose at t_ns of every body known, in the order they first appeared,
 * into poses (at most capacity of them). Returns the number of bodies known,
 * which may exceed capacity, or a negative error. */
KINLUME_EXPORT int kinlume_retimer_pose_at(const kinlume_retimer* retimer, int64_t t_ns, kinlume_pose* poses,
                                           int capacity);
KINLUME_EXPORT int kinlume_retimer_get_clock(const kinlume_retimer* retimer, kinlume_retimer_clock* out);
/* The monotonic clock, nanoseconds. */
KINLUME_EXPORT int64_t kinlume_monotonic_ns(void);

#ifdef __cplusplus
}
#endif

#endif /* KINLUME_KINLUME_H */
