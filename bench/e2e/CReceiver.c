/* The C interface's receiver of the end-to-end benchmark: the same work per
 * frame as the native C++ callback (Receivers.cpp), in C. */
#include <kinlume/kinlume.h>
#include <stddef.h>
#include <stdint.h>

kinlume_client* e2e_c_receiver_start(int unicast, int commandPort, int dataPort, void* collector);
void e2e_collect(void* collector, uint32_t sequence, uint32_t sentLow32, float used);

static void on_frame(const kinlume_frame* frame, void* collector) {
    float sum = 0;
    int i;
    for (i = 0; i < frame->nRigidBodies && i < KINLUME_MAX_RIGIDBODIES; ++i) {
        sum += frame->RigidBodies[i].x + frame->RigidBodies[i].qw;
    }
    e2e_collect(collector, frame->PackedTimecode, frame->Subframe, sum);
}

kinlume_client* e2e_c_receiver_start(int unicast, int commandPort, int dataPort, void* collector) {
    kinlume_client* client = kinlume_client_create(unicast ? KINLUME_UNICAST : KINLUME_MULTICAST);
    if (client == NULL) return NULL;
    kinlume_client_set_data_callback(client, on_frame, collector);
    if (kinlume_client_initialize(client, "127.0.0.1", "127.0.0.1", commandPort, dataPort) != KINLUME_OK) {
        kinlume_client_destroy(client);
        return NULL;
    }
    return client;
}
