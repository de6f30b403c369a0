// The retimer for Python (kinlume.Retimer): the library's retimer, fed by a
// connection's listener thread, sampled into NumPy arrays.
#include <kinlume/Retimer.h>
#include <pybind11/numpy.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Bindings.h"
#include "Connection.h"

namespace py = pybind11;

namespace kinlume::python {

namespace {

py::tuple PoseAt(const Retimer& retimer, int64_t t) {
    // Sized by the bodies known; a body that appears meanwhile waits for the next call.
    const int known = retimer.PoseAt(t, nullptr, 0);
    std::vector<RetimedPose> poses(static_cast<size_t>(known));
    const int n = std::min(known, retimer.PoseAt(t, poses.data(), known));
    py::array_t<int32_t> ids(n);
    py::array_t<int32_t> skeletons(n);
    py::array_t<float> positions({n, 3});
    py::array_t<float> orientations({n, 4});
    py::array_t<uint8_t> states(n);
    auto id = ids.mutable_unchecked<1>();
    auto skeleton = skeletons.mutable_unchecked<1>();
    auto position = positions.mutable_unchecked<2>();
    auto orientation = orientations.mutable_unchecked<2>();
    auto state = states.mutable_unchecked<1>();
    for (int i = 0; i < n; ++i) {
        const RetimedPose& p = poses[static_cast<size_t>(i)];
        id(i) = p.id;
        skeleton(i) = p.skeletonId;
        position(i, 0) = p.x, position(i, 1) = p.y, position(i, 2) = p.z;
        orientation(i, 0) = p.qx, orientation(i, 1) = p.qy, orientation(i, 2) = p.qz, orientation(i, 3) = p.qw;
        state(i) = static_cast<uint8_t>(p.state);
    }
    return py::make_tuple(ids, skeletons, positions, orientations, states);
}

}  // namespace

void RegisterRetimer(py::module_& m) {
    py::class_<Retimer, std::shared_ptr<Retimer>>(m, "_Retimer")
        .def(py::init([](int maxBodies, int historyFrames, bool linear, double predictionPeriods, double gapPeriods,
                         double fitSeconds) {
                 RetimerOptions options;
                 options.maxBodies = maxBodies;
                 options.historyFrames = historyFrames;
                 options.interpolation = linear ? Interpolation::Linear : Interpolation::Cubic;
                 options.predictionPeriods = predictionPeriods;
                 options.gapPeriods = gapPeriods;
                 options.fitSeconds = fitSeconds;
                 return std::make_shared<Retimer>(options);
             }),
             py::arg("max_bodies"), py::arg("history_frames"), py::arg("linear"), py::arg("prediction_periods"),
             py::arg("gap_periods"), py::arg("fit_seconds"))
        .def("pose_at", &PoseAt, py::arg("t_ns"))
        .def("clock",
             [](const Retimer& retimer) {
                 const RetimerClock c = retimer.Clock();
                 return py::make_tuple(c.periodNs, c.residualNs, c.newestFrameNs, c.newestFrame, c.frames,
                                       c.fittedFrames, c.reanchors, c.restarts, c.bodies, c.bodiesIgnored);
             })
        .def("frame_time", &Retimer::FrameTime, py::arg("frame_number"))
        .def("frame_at", &Retimer::FrameAt, py::arg("t_ns"));
    m.def("_monotonic_ns", &Retimer::Now);
}

}  // namespace kinlume::python
