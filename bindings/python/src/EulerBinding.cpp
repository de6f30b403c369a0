// kinlume.quat_to_euler: the library's conversion over whole arrays.
#include <kinlume/KinlumeHelper.h>
#include <pybind11/numpy.h>

#include <array>
#include <string>
#include <vector>

#include "Bindings.h"
#include "Unlocked.h"

namespace py = pybind11;

namespace kinlume::python {

namespace {

// By value of the library's order enumeration.
constexpr std::array<const char*, 24> kOrderNames = {
    "XYZs", "XYXs", "XZYs", "XZXs", "YZXs", "YZYs", "YXZs", "YXYs", "ZXYs", "ZXZs", "ZYXs", "ZYZs",
    "ZYXr", "XYXr", "YZXr", "XZXr", "XZYr", "YZYr", "ZXYr", "YXYr", "YXZr", "ZXZr", "XYZr", "ZYZr"};

int OrderValue(const py::object& order) {
    if (py::isinstance<py::bool_>(order)) throw py::type_error("order must be a name such as \"XYZs\" or an int 0 to 23");
    if (py::isinstance<py::int_>(order)) {
        int value = order.cast<int>();
        if (value < 0 || value > 23) throw py::value_error("order must be 0 to 23, got " + std::to_string(value));
        return value;
    }
    if (!py::isinstance<py::str>(order)) throw py::type_error("order must be a name such as \"XYZs\" or an int 0 to 23");
    std::string name = order.cast<std::string>();
    if (name.rfind("KIN_", 0) == 0) name = name.substr(4);
    for (size_t i = 0; i < kOrderNames.size(); ++i) {
        if (name == kOrderNames[i]) return static_cast<int>(i);
    }
    throw py::value_error("unknown Euler order \"" + order.cast<std::string>() + "\" (e.g. \"XYZs\", \"ZYXr\")");
}

py::array_t<float> QuatToEuler(py::object quaternions, py::object order) {
    const int value = OrderValue(order);
    auto q = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(quaternions);
    if (!q) throw py::type_error("q must be an array of numbers of shape (..., 4)");
    if (q.ndim() == 0 || q.shape(q.ndim() - 1) != 4) throw py::value_error("q must have shape (..., 4): (qx, qy, qz, qw)");
    std::vector<py::ssize_t> shape(q.shape(), q.shape() + q.ndim());
    shape.back() = 3;
    py::array_t<float> out(shape);
    const py::ssize_t n = q.size() / 4;
    // Copied while the interpreter lock is held: without it another thread
    // may resize or free the caller's array (`ensure` hands back that very
    // array when it already is contiguous float32) while it is read.
    const std::vector<float> in(q.data(), q.data() + q.size());
    float* angles = out.mutable_data();  // not yet seen by any other thread
    Unlocked([&] {
        for (py::ssize_t i = 0; i < n; ++i) {
            KinlumeHelper::QuatToEuler(in.data() + 4 * i, value, angles[3 * i], angles[3 * i + 1], angles[3 * i + 2]);
        }
    });
    return out;
}

}  // namespace

void RegisterEuler(py::module_& m) {
    m.def("quat_to_euler", &QuatToEuler, py::arg("q"), py::arg("order") = "XYZs",
          "Euler angles in radians of quaternions q, an array of shape (..., 4) holding (qx, qy, qz, qw)\n"
          "(need not be normalised). Returns float32 of shape (..., 3). order: one of the 24 orders by\n"
          "name, three axis letters and s (static axes) or r (rotating axes), e.g. \"XYZs\" or \"ZYXr\"\n"
          "(a \"KIN_\" prefix is accepted), or its number 0 to 23.");
    py::list names;
    for (const char* name : kOrderNames) names.append(name);
    m.attr("EULER_ORDERS") = py::tuple(names);
}

}  // namespace kinlume::python
