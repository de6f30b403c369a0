// Connects by unicast to the server named on the command line, waits for 20
// streamed frames and the server's description, and stops: exit 0 when all
// arrived within 20 s, 1 otherwise.
#include <kinlume/KinlumeClient.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<int> g_Frames{0};

void OnFrame(kinlume::sFrameOfMocapData*, void*) { g_Frames.fetch_add(1); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: installed_consumer SERVER COMMAND_PORT\n");
        return 2;
    }
    kinlume::KinlumeClient client(kinlume::ConnectionType_Unicast);
    client.SetDataCallback(&OnFrame);
    const char* server = argv[1];
    if (client.Initialize("127.0.0.1", server, std::atoi(argv[2])) != 0) {
        std::fprintf(stderr, "Initialize failed\n");
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    kinlume::sServerDescription description{};
    while (std::chrono::steady_clock::now() < deadline &&
           (g_Frames.load() < 20 || client.GetServerDescription(&description) != 0 || !description.HostPresent)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int frames = g_Frames.load();
    client.Uninitialize();
    if (frames < 20 || !description.HostPresent) {
        std::fprintf(stderr, "%d frames, server %s\n", frames, description.HostPresent ? "present" : "not heard");
        return 1;
    }
    std::printf("%d frames from %s\n", frames, description.HostApp);
    return 0;
}
