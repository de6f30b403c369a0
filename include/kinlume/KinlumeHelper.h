// Kinlume helpers: quaternion to Euler angles.
#pragma once

#include <kinlume/KinlumeExport.h>

namespace kinlume {

class KINLUME_EXPORT KinlumeHelper {
public:
    // Converts the quaternion (x, y, z, w; need not be normalised) into three
    // Euler angles in radians for the axis order `order`, a KINEulerOrder
    // value 0..23 (0 = XYZ static axes ... 12 = ZYX rotating axes ...).
    static void QuatToEuler(const float* quaternion, int order, float& first, float& second,
                            float& third);
};

}  // namespace kinlume
