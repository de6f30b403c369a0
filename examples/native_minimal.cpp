// The native client in a few lines: print the server, its model definitions
// and five seconds of frames.
//   native_minimal [server-address [command-port [unicast]]]
// Try it against a simulated server:  kinlume-sim --unicast --command-port 3000 &
//                                      native_minimal 127.0.0.1 3000 unicast
#include <kinlume/KinlumeClient.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

using namespace kinlume;

// Called on the library's listener thread for every frame; the record is
// reused for the next frame, so copy what you keep.
void OnFrame(sFrameOfMocapData* frame, void*) {
    char timecode[32];
    KinlumeClient::FormatTimecode(frame->PackedTimecode, frame->Subframe, timecode, sizeof timecode);
    std::printf("frame %d  %s  %d rigid bodies", frame->iFrame, timecode, frame->nRigidBodies);
    if (frame->nRigidBodies > 0)
        std::printf("  first at (%.3f, %.3f, %.3f)", frame->RigidBodies[0].x, frame->RigidBodies[0].y, frame->RigidBodies[0].z);
    std::printf("\n");
}

int main(int argc, char** argv) {
    char local[16] = "127.0.0.1";
    char server[16] = "127.0.0.1";
    if (argc > 1) std::snprintf(server, sizeof server, "%s", argv[1]);
    int port = argc > 2 ? std::stoi(argv[2]) : 0;  // 0 keeps the default 1510
    bool unicast = argc > 3 && std::strcmp(argv[3], "unicast") == 0;

    KinlumeClient client(unicast ? ConnectionType_Unicast : ConnectionType_Multicast);
    client.SetDataCallback(OnFrame);  // before Initialize
    if (int result = client.Initialize(local, server, port); result != ErrorCode_OK) {
        std::fprintf(stderr, "Initialize failed: %d\n", result);
        return 1;
    }

    // A start succeeds without a server (unicast needs none to start): check
    // that one answered before waiting for its frames.
    sServerDescription description{};
    for (int waited = 0; waited < 100; ++waited) {
        if (client.GetServerDescription(&description) == ErrorCode_OK && description.HostPresent) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!description.HostPresent) {
        std::fprintf(stderr, "no server answered at %s:%d\n", server, port > 0 ? port : DEFAULT_COMMAND_PORT);
        client.Uninitialize();
        return 1;
    }
    const uint8_t* app = description.HostAppVersion;
    const uint8_t* protocol = description.KinlumeVersion;
    std::printf("Server: %s %d.%d.%d.%d, protocol %d.%d.%d.%d\n", description.HostApp, app[0], app[1], app[2], app[3],
                protocol[0], protocol[1], protocol[2], protocol[3]);

    sDataDescriptions* models = nullptr;
    client.GetDataDescriptions(&models);
    for (int i = 0; models && i < models->nDescriptions; ++i) {
        const sDescriptionEntry& entry = models->Descriptions[i];
        if (entry.type == Descriptor_RigidBody) {
            auto* body = static_cast<sRigidBodyDescription*>(entry.Description);
            std::printf("rigid body %d \"%s\", parent %d\n", body->ID, body->Name, body->parentID);
        } else if (entry.type == Descriptor_MarkerSet) {
            auto* set = static_cast<sMarkerSetDescription*>(entry.Description);
            std::printf("marker set \"%s\" with %d markers\n", set->Name, set->nMarkers);
        } else if (entry.type == Descriptor_Skeleton) {
            auto* skeleton = static_cast<sSkeletonDescription*>(entry.Description);
            std::printf("skeleton \"%s\" with %d segments\n", skeleton->Name, skeleton->nRigidBodies);
        }
    }

    std::this_thread::sleep_for(std::chrono::seconds(5));
    client.Uninitialize();
    return 0;
}
