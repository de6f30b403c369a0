// The object-model client in a few lines: one event handler prints each
// rigid body's position and Euler angles, a second one counts the frames,
// for five seconds.
//   facade_minimal [server-address [command-port [unicast]]]
// Try it against a simulated server:  kinlume-sim --unicast --command-port 3000 &
//                                      facade_minimal 127.0.0.1 3000 unicast
#include <kinlume/KinlumeClientML.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <numbers>
#include <string>
#include <thread>

using namespace KinlumeML;

int main(int argc, char** argv) {
    std::string server = argc > 1 ? argv[1] : "127.0.0.1";
    int port = argc > 2 ? std::stoi(argv[2]) : 0;  // 0 keeps the default 1510
    bool unicast = argc > 3 && std::string(argv[3]) == "unicast";

    KinlumeClientML client(unicast ? 1 : 0);
    // Runs on the library's listener thread, once per frame.
    client.add_OnFrameReady([](FrameOfMocapData& frame, KinlumeClientML& c) {
        for (int i = 0; i < frame.nRigidBodies && i < static_cast<int>(frame.RigidBodies.size()); ++i) {
            const RigidBodyData& body = frame.RigidBodies[i];
            const float q[4] = {body.qx, body.qy, body.qz, body.qw};
            std::vector<float> euler = c.QuatToEuler(q, KIN_XYZs);
            const float toDegrees = 180.0f / std::numbers::pi_v<float>;
            std::printf("frame %d  body %d at (%.3f, %.3f, %.3f)  XYZ %.1f %.1f %.1f deg\n", frame.iFrame, body.ID, body.x,
                        body.y, body.z, euler[0] * toDegrees, euler[1] * toDegrees, euler[2] * toDegrees);
        }
    });
    // The second event passes the client and the frame in one argument object.
    std::atomic<int> frames{0};
    client.add_OnFrameReady2([&frames](void*, KinlumeEventArgs& e) {
        if (e.data->iFrame > 0) ++frames;
    });
    if (int result = client.Initialize("127.0.0.1", server, port); result != 0) {
        std::fprintf(stderr, "Initialize failed: %d\n", result);
        return 1;
    }
    // A start succeeds without a server (unicast needs none to start): check
    // that one answered before waiting for its frames.
    ServerDescription description;
    for (int waited = 0; waited < 100; ++waited) {
        if (client.GetServerDescription(description) == 0 && description.HostPresent) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!description.HostPresent) {
        std::fprintf(stderr, "no server answered at %s:%d\n", server.c_str(), port > 0 ? port : kinlume::DEFAULT_COMMAND_PORT);
        client.Uninitialize();
        client.Dispose();
        return 1;
    }
    std::printf("Server: %s\n", description.HostApp.c_str());
    for (const auto& model : client.GetDataDescriptions())
        if (model->type == eRigidbodyData)
            std::printf("rigid body %d: %s\n", static_cast<RigidBody&>(*model).ID, static_cast<RigidBody&>(*model).Name.c_str());

    std::this_thread::sleep_for(std::chrono::seconds(5));
    client.Uninitialize();
    std::printf("%d frames\n", frames.load());
    client.Dispose();
    return 0;
}
