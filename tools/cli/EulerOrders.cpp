#include "tools/cli/EulerOrders.h"

#include <kinlume/KinlumeHelper.h>

#include <numbers>

namespace kinlume::tools {

namespace {

// In value order.
const char* const kNames[24] = {"XYZs", "XYXs", "XZYs", "XZXs", "YZXs", "YZYs", "YXZs", "YXYs",
                                "ZXYs", "ZXZs", "ZYXs", "ZYZs", "ZYXr", "XYXr", "YZXr", "XZXr",
                                "XZYr", "YZYr", "ZXYr", "YXYr", "YXZr", "ZXZr", "XYZr", "ZYZr"};

}  // namespace

const std::map<std::string, int>& EulerOrders() {
    static const std::map<std::string, int> orders = [] {
        std::map<std::string, int> byName;
        for (int k = 0; k < 24; ++k) byName[kNames[k]] = k;
        return byName;
    }();
    return orders;
}

std::string EulerOrderName(int order) { return order >= 0 && order < 24 ? kNames[order] : ""; }

std::string EulerOrdersHelp() {
    std::string help;
    for (int k = 0; k < 12; ++k) help.append(k ? " " : "").append(kNames[k]);
    return help.append(", and the same ending in r (rotating axes)");
}

std::array<float, 3> EulerDegrees(float qx, float qy, float qz, float qw, int order) {
    const float q[4] = {qx, qy, qz, qw};
    std::array<float, 3> angles{};
    KinlumeHelper::QuatToEuler(q, order, angles[0], angles[1], angles[2]);
    for (float& a : angles) a = static_cast<float>(a * 180.0 / std::numbers::pi);
    return angles;
}

}  // namespace kinlume::tools
