// The names of the Euler-angle orders (KINEulerOrder) that the programs'
// options take: "XYZs" ... "ZYZs" for static axes, "ZYXr" ... "ZYZr" for
// rotating axes, as the enumeration names them; and the angles the programs
// show and write, in degrees.
#pragma once

#include <array>
#include <map>
#include <string>

namespace kinlume::tools {

// Name -> KINEulerOrder value, for every order.
const std::map<std::string, int>& EulerOrders();

// The order's name; "" for a value that is not an order.
std::string EulerOrderName(int order);

// "XYZs XYXs ... ZYZs, and the same ending in r (rotating axes)", for a help text.
std::string EulerOrdersHelp();

// The quaternion's Euler angles in degrees for `order` (the library's QuatToEuler).
std::array<float, 3> EulerDegrees(float qx, float qy, float qz, float qw, int order);

}  // namespace kinlume::tools
