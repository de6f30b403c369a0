// The Euler orders C names are the facade's KINEulerOrder values.
#include <kinlume/KinlumeObjects.h>
#include <kinlume/kinlume.h>

namespace KinlumeML {

static_assert(KINLUME_EULER_XYZs == KIN_XYZs);
static_assert(KINLUME_EULER_XYXs == KIN_XYXs);
static_assert(KINLUME_EULER_XZYs == KIN_XZYs);
static_assert(KINLUME_EULER_XZXs == KIN_XZXs);
static_assert(KINLUME_EULER_YZXs == KIN_YZXs);
static_assert(KINLUME_EULER_YZYs == KIN_YZYs);
static_assert(KINLUME_EULER_YXZs == KIN_YXZs);
static_assert(KINLUME_EULER_YXYs == KIN_YXYs);
static_assert(KINLUME_EULER_ZXYs == KIN_ZXYs);
static_assert(KINLUME_EULER_ZXZs == KIN_ZXZs);
static_assert(KINLUME_EULER_ZYXs == KIN_ZYXs);
static_assert(KINLUME_EULER_ZYZs == KIN_ZYZs);
static_assert(KINLUME_EULER_ZYXr == KIN_ZYXr);
static_assert(KINLUME_EULER_XYXr == KIN_XYXr);
static_assert(KINLUME_EULER_YZXr == KIN_YZXr);
static_assert(KINLUME_EULER_XZXr == KIN_XZXr);
static_assert(KINLUME_EULER_XZYr == KIN_XZYr);
static_assert(KINLUME_EULER_YZYr == KIN_YZYr);
static_assert(KINLUME_EULER_ZXYr == KIN_ZXYr);
static_assert(KINLUME_EULER_YXYr == KIN_YXYr);
static_assert(KINLUME_EULER_YXZr == KIN_YXZr);
static_assert(KINLUME_EULER_ZXZr == KIN_ZXZr);
static_assert(KINLUME_EULER_XYZr == KIN_XYZr);
static_assert(KINLUME_EULER_ZYZr == KIN_ZYZr);

}  // namespace KinlumeML
