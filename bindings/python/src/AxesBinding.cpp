// The axis conversion over NumPy arrays (kinlume.AxisConversion).
#include <kinlume/Axes.h>
#include <pybind11/numpy.h>

#include <string>
#include <vector>

#include "Bindings.h"

namespace py = pybind11;

namespace kinlume::python {

Axes ToAxes(int value) {
    if (value < 0 || value > 3) throw py::value_error("axes must be a kinlume.Axes value 0 to 3, got " + std::to_string(value));
    return static_cast<Axes>(value);
}

namespace {

// A converted copy of `values`, an array of shape (..., width).
py::array_t<float> Converted(int from, int to, const py::object& values, int width, bool orientations) {
    const AxisConversion conversion(ToAxes(from), ToAxes(to));
    auto in = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(values);
    if (!in) throw py::type_error("expected an array of numbers");
    if (in.ndim() == 0 || in.shape(in.ndim() - 1) != width) {
        throw py::value_error(std::string("expected an array of shape (..., ") + std::to_string(width) + ")");
    }
    py::array_t<float> out(std::vector<py::ssize_t>(in.shape(), in.shape() + in.ndim()));
    const float* source = in.data();
    float* target = out.mutable_data();
    const py::ssize_t n = in.size() / width;
    for (py::ssize_t i = 0; i < n * width; ++i) target[i] = source[i];
    for (py::ssize_t i = 0; i < n; ++i) {
        if (orientations) conversion.Orientation(target + 4 * i);
        else conversion.Position(target + 3 * i);
    }
    return out;
}

}  // namespace

void RegisterAxes(py::module_& m) {
    m.def("_axes_matrix", [](int from, int to) {
        float values[9];
        AxisConversion(ToAxes(from), ToAxes(to)).Matrix(values);
        py::array_t<float> matrix({3, 3});
        std::copy(values, values + 9, matrix.mutable_data());
        return matrix;
    });
    m.def("_convert_positions", [](int from, int to, py::object values) { return Converted(from, to, values, 3, false); });
    m.def("_convert_orientations",
          [](int from, int to, py::object values) { return Converted(from, to, values, 4, true); });
}

}  // namespace kinlume::python
