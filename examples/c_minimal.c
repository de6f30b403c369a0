/* The C interface in a few lines: print the server, its rigid-body
 * definitions and a second of frames.
 *   c_minimal [server-address [command-port [unicast]]]
 * Try it against a simulated server:  kinlume-sim --unicast --command-port 3000 &
 *                                      c_minimal 127.0.0.1 3000 unicast
 * Build: cc -std=c99 c_minimal.c $(pkg-config --cflags --libs kinlume) */
#define _POSIX_C_SOURCE 200809L
#include <kinlume/kinlume.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Called on the library's listener thread for every frame; the record is
 * reused for the next frame, so copy what you keep. */
static void on_frame(const kinlume_frame* frame, void* user) {
    char timecode[KINLUME_TIMECODE_TEXT_SIZE];
    int* frames = (int*)user;
    ++*frames;
    kinlume_format_timecode(frame->PackedTimecode, frame->Subframe, timecode, sizeof timecode);
    printf("frame %d  %s  %d rigid bodies", frame->iFrame, timecode, frame->nRigidBodies);
    if (frame->nRigidBodies > 0) {
        const kinlume_rigid_body_data* body = &frame->RigidBodies[0];
        float x, y, z;
        const float q[4] = {body->qx, body->qy, body->qz, body->qw};
        kinlume_quat_to_euler(q, KINLUME_EULER_XYZs, &x, &y, &z);
        printf("  body %d at (%.3f, %.3f, %.3f), XYZ angles (%.2f, %.2f, %.2f) rad", body->ID, body->x, body->y,
               body->z, x, y, z);
    }
    printf("\n");
}

int main(int argc, char** argv) {
    const char* server = argc > 1 ? argv[1] : "127.0.0.1";
    int port = argc > 2 ? atoi(argv[2]) : 0; /* 0 keeps the default 1510 */
    int unicast = argc > 3 && strcmp(argv[3], "unicast") == 0;
    int frames = 0, result, count, i;
    kinlume_server_description description;
    kinlume_data_descriptions* models = NULL;
    struct timespec tick = {0, 10 * 1000 * 1000}, second = {1, 0};

    kinlume_client* client = kinlume_client_create(unicast ? KINLUME_UNICAST : KINLUME_MULTICAST);
    if (client == NULL) return 1;
    kinlume_client_set_data_callback(client, on_frame, &frames); /* before initialize */
    result = kinlume_client_initialize(client, "127.0.0.1", server, port, 0);
    if (result != KINLUME_OK) {
        fprintf(stderr, "initialize failed: %d\n", result);
        kinlume_client_destroy(client);
        return 1;
    }

    /* A start succeeds without a server (unicast needs none to start): check
     * that one answered before waiting for its frames. */
    memset(&description, 0, sizeof description);
    for (i = 0; i < 100; ++i) {
        if (kinlume_client_get_server_description(client, &description) == KINLUME_OK && description.HostPresent)
            break;
        nanosleep(&tick, NULL);
    }
    if (!description.HostPresent) {
        fprintf(stderr, "no server answered at %s:%d\n", server, port > 0 ? port : KINLUME_DEFAULT_COMMAND_PORT);
        kinlume_client_destroy(client);
        return 1;
    }
    printf("Server: %s %d.%d.%d.%d, protocol %d.%d.%d.%d\n", description.HostApp, description.HostAppVersion[0],
           description.HostAppVersion[1], description.HostAppVersion[2], description.HostAppVersion[3],
           description.KinlumeVersion[0], description.KinlumeVersion[1], description.KinlumeVersion[2],
           description.KinlumeVersion[3]);

    count = kinlume_client_get_data_descriptions(client, &models);
    for (i = 0; models != NULL && i < count; ++i) {
        const kinlume_description_entry* entry = &models->Descriptions[i];
        if (entry->type == KINLUME_DESCRIPTOR_RIGID_BODY) {
            const kinlume_rigid_body_description* body = (const kinlume_rigid_body_description*)entry->Description;
            printf("rigid body %d \"%s\", parent %d\n", body->ID, body->Name, body->parentID);
        }
    }
    kinlume_free_data_descriptions(models);

    nanosleep(&second, NULL);
    kinlume_client_destroy(client); /* ends the connection first */
    printf("%d frames\n", frames);
    return frames > 0 ? 0 : 2;
}
