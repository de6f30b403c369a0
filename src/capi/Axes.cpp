// The C axis conversions: kinlume::AxisConversion over C arrays and records.
#include <kinlume/Axes.h>
#include <kinlume/kinlume.h>

#include "capi/AxesArgument.h"

namespace kinlume::capi {

bool ToAxes(int value, Axes& axes) {
    if (value < KINLUME_AXES_Y_UP_RIGHT_HANDED || value > KINLUME_AXES_Z_UP_LEFT_HANDED) return false;
    axes = static_cast<Axes>(value);
    return true;
}

namespace {

// The conversion, or false for an unknown convention.
bool Conversion(int from, int to, AxisConversion& conversion) {
    Axes a;
    Axes b;
    if (!ToAxes(from, a) || !ToAxes(to, b)) return false;
    conversion = AxisConversion(a, b);
    return true;
}

}  // namespace
}  // namespace kinlume::capi

using kinlume::AxisConversion;
using kinlume::capi::Conversion;

extern "C" {

int kinlume_axes_matrix(int from, int to, float matrix[9]) {
    AxisConversion conversion;
    if (matrix == nullptr || !Conversion(from, to, conversion)) return KINLUME_ERROR_INVALID_ARGUMENT;
    conversion.Matrix(matrix);
    return KINLUME_OK;
}

int kinlume_axes_convert_positions(int from, int to, float* xyz, int count) {
    AxisConversion conversion;
    if (count < 0 || (xyz == nullptr && count > 0) || !Conversion(from, to, conversion))
        return KINLUME_ERROR_INVALID_ARGUMENT;
    for (int i = 0; i < count; ++i) conversion.Position(xyz + 3 * i);
    return KINLUME_OK;
}

int kinlume_axes_convert_orientations(int from, int to, float* xyzw, int count) {
    AxisConversion conversion;
    if (count < 0 || (xyzw == nullptr && count > 0) || !Conversion(from, to, conversion))
        return KINLUME_ERROR_INVALID_ARGUMENT;
    for (int i = 0; i < count; ++i) conversion.Orientation(xyzw + 4 * i);
    return KINLUME_OK;
}

int kinlume_axes_convert_frame(int from, int to, kinlume_frame* frame) {
    AxisConversion conversion;
    if (frame == nullptr || !Conversion(from, to, conversion)) return KINLUME_ERROR_INVALID_ARGUMENT;
    // One layout (capi/LayoutChecks.cpp).
    conversion.Frame(*reinterpret_cast<kinlume::sFrameOfMocapData*>(frame));
    return KINLUME_OK;
}

int kinlume_axes_convert_descriptions(int from, int to, kinlume_data_descriptions* descriptions) {
    AxisConversion conversion;
    if (descriptions == nullptr || !Conversion(from, to, conversion)) return KINLUME_ERROR_INVALID_ARGUMENT;
    conversion.Descriptions(*reinterpret_cast<kinlume::sDataDescriptions*>(descriptions));
    return KINLUME_OK;
}

}  // extern "C"
