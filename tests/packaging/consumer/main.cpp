// Uses both client APIs and the version header through the subproject's
// target, without a network: exits non-zero when what the library reports
// differs from what its headers say.
#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeClientML.h>
#include <kinlume/KinlumeVersion.h>

#include <cstdio>
#include <vector>

int main() {
    kinlume::KinlumeClient native(kinlume::ConnectionType_Unicast);
    unsigned char version[4] = {};
    native.KinlumeVersion(version);

    KinlumeML::KinlumeClientML client(1);
    const std::vector<int32_t> objectVersion = client.KinlumeVersion();
    client.Dispose();

    const std::vector<int32_t> expected = {KINLUME_VERSION_MAJOR, KINLUME_VERSION_MINOR, KINLUME_VERSION_PATCH,
                                           KINLUME_VERSION_REVISION};
    const std::vector<int32_t> nativeVersion(version, version + 4);
    if (nativeVersion != expected || objectVersion != expected) {
        std::fprintf(stderr, "version mismatch: native %d.%d.%d.%d, header %s\n", version[0], version[1], version[2],
                     version[3], KINLUME_VERSION_STRING);
        return 1;
    }
    std::printf("Kinlume %s\n", KINLUME_VERSION_STRING);
    return 0;
}
