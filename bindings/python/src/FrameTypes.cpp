#include "FrameTypes.h"

#include <kinlume/KinlumeClient.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

namespace py = pybind11;

namespace kinlume::python {

namespace {

struct BodiesView {
    FramePtr frame;
    const BodyBlock* block;
    RigidBodyNamesPtr names;  // the frame's own rigid bodies only
};

struct MarkersView {
    FramePtr frame;
    const BodyBlock* block;
    size_t first;
    size_t count;
};

struct BodyView {
    FramePtr frame;
    const BodyBlock* block;
    size_t index;
};

struct SkeletonView {
    FramePtr frame;
    size_t index;
};

struct LabeledView {
    FramePtr frame;
};

template <class T>
constexpr int NumpyType() {
    if constexpr (std::is_same_v<T, float>)
        return py::detail::npy_api::NPY_FLOAT_;
    else
        return py::detail::npy_api::NPY_INT_;
}

// A read-only array of `rows` x `columns` (columns 0: one dimension) over
// data + first * max(columns, 1). `owner` is the Python view object whose
// snapshot holds the data; the array keeps it alive. Made through NumPy's
// C interface directly: the generic path cost several times more per array.
template <class T>
py::object View(const py::handle& owner, const std::vector<T>& data, size_t first, size_t rows, size_t columns) {
    static const T empty{};
    const size_t width = columns == 0 ? 1 : columns;
    const T* pointer = rows == 0 ? &empty : data.data() + first * width;
    auto& api = py::detail::npy_api::get();
    Py_intptr_t dims[2] = {static_cast<Py_intptr_t>(rows), static_cast<Py_intptr_t>(columns)};
    PyObject* array = api.PyArray_NewFromDescr_(
        api.PyArray_Type_, api.PyArray_DescrFromType_(NumpyType<T>()), columns == 0 ? 1 : 2, dims, nullptr,
        const_cast<T*>(pointer), py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_ | py::detail::npy_api::NPY_ARRAY_ALIGNED_,
        nullptr);
    if (array == nullptr) throw py::error_already_set();
    owner.inc_ref();
    if (api.PyArray_SetBaseObject_(array, owner.ptr()) != 0) {
        Py_DECREF(array);
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(array);
}

template <class T>
py::object Whole(const py::handle& owner, const std::vector<T>& data, size_t columns) {
    return View(owner, data, 0, columns == 0 ? data.size() : data.size() / columns, columns);
}

py::str Text(const std::string& bytes) {
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

size_t CheckIndex(py::ssize_t index, size_t size) {
    if (index < 0) index += static_cast<py::ssize_t>(size);
    if (index < 0 || static_cast<size_t>(index) >= size) throw py::index_error("index out of range");
    return static_cast<size_t>(index);
}

// A body the server sees: not the all-zero quaternion.
bool Tracked(const float* q) { return q[0] != 0 || q[1] != 0 || q[2] != 0 || q[3] != 0; }

MarkersView BodyMarkers(const FramePtr& frame, const BodyBlock* block, size_t index) {
    size_t first = static_cast<size_t>(block->markerOffsets[index]);
    size_t count = static_cast<size_t>(block->markerOffsets[index + 1]) - first;
    return {frame, block, first, count};
}

std::string TimecodeText(const FrameSnapshot& s) {
    char text[32] = "";
    KinlumeClient::FormatTimecode(s.timecode, s.subframe, text, sizeof text);
    return text;
}

// A read-only attribute made with CPython's own descriptor rather than
// pybind11's: its dispatcher builds two vectors per call, which made every
// attribute read of a frame cost two heap allocations and some hundreds of
// nanoseconds. `read` gives the value for the object and its C++ view.
template <class View>
struct Attribute {
    using Read = py::object (*)(py::handle self, const View& view);
    Read read;

    static PyObject* Get(PyObject* self, void* closure) {
        try {
            const View& view = py::handle(self).cast<const View&>();
            return static_cast<const Attribute*>(closure)->read(self, view).release().ptr();
        } catch (py::error_already_set& e) {
            e.restore();
        } catch (const py::builtin_exception& e) {
            e.set_error();
        } catch (const std::exception& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
        }
        return nullptr;
    }
};

template <class View, class Class>
void FastAttribute(Class& type, const char* name, typename Attribute<View>::Read read, const char* doc = nullptr) {
    // Both live as long as the type, which lives as long as the process.
    auto* attribute = new Attribute<View>{read};
    auto* def = new PyGetSetDef{name, &Attribute<View>::Get, nullptr, doc, attribute};
    PyObject* descriptor = PyDescr_NewGetSet(reinterpret_cast<PyTypeObject*>(type.ptr()), def);
    if (descriptor == nullptr) throw py::error_already_set();
    type.attr(name) = py::reinterpret_steal<py::object>(descriptor);
}

}  // namespace

py::object WrapFrame(FramePtr frame, RigidBodyNamesPtr names) {
    return py::cast(FrameView{std::move(frame), std::move(names)});
}

BodyView BodyById(const BodiesView& v, int32_t id) {
    const auto& ids = v.block->ids;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == id) return BodyView{v.frame, v.block, i};
    }
    throw py::key_error("no rigid body with ID " + std::to_string(id) + " in this frame");
}

void RegisterFrameTypes(py::module_& m) {
    py::class_<MarkersView>(m, "Markers",
                            "The markers of one rigid body: positions_m (n, 3), ids (n,), sizes_m (n,).\n"
                            "ids and sizes_m are empty when the server's protocol sends none.")
        .def_property_readonly("positions_m",
                               [](py::object self) {
                                   const MarkersView& v = self.cast<const MarkersView&>();
                                   return View(self, v.block->markerPositions, v.first, v.count, 3);
                               })
        .def_property_readonly("ids",
                               [](py::object self) {
                                   const MarkersView& v = self.cast<const MarkersView&>();
                                   return View(self, v.block->markerIds, v.first,
                                               v.block->markerIds.empty() ? 0 : v.count, 0);
                               })
        .def_property_readonly("sizes_m",
                               [](py::object self) {
                                   const MarkersView& v = self.cast<const MarkersView&>();
                                   return View(self, v.block->markerSizes, v.first,
                                               v.block->markerSizes.empty() ? 0 : v.count, 0);
                               })
        .def("__len__", [](const MarkersView& v) { return v.count; })
        .def("__repr__", [](const MarkersView& v) { return "<kinlume.Markers: " + std::to_string(v.count) + ">"; });

    py::class_<BodyView>(m, "RigidBody", "One rigid body of a frame or of a skeleton.")
        .def_property_readonly("id", [](const BodyView& v) { return v.block->ids[v.index]; })
        .def_property_readonly("position_m",
                               [](py::object self) {
                                   const BodyView& v = self.cast<const BodyView&>();
                                   return View(self, v.block->positions, 3 * v.index, 3, 0);
                               })
        .def_property_readonly(
            "orientation_xyzw",
            [](py::object self) {
                const BodyView& v = self.cast<const BodyView&>();
                return View(self, v.block->quaternions, 4 * v.index, 4, 0);
            },
            "(qx, qy, qz, qw)")
        .def_property_readonly(
            "tracked", [](const BodyView& v) { return Tracked(&v.block->quaternions[4 * v.index]); },
            "False when the server sent an all-zero orientation: its sign of a body it does not see.")
        .def_property_readonly(
            "mean_error_m",
            [](const BodyView& v) -> py::object {
                if (v.block->meanErrors.empty()) return py::none();
                return py::float_(v.block->meanErrors[v.index]);
            },
            "Mean marker error, or None when the server's protocol sends none.")
        .def_property_readonly("markers", [](const BodyView& v) { return BodyMarkers(v.frame, v.block, v.index); })
        .def("__repr__", [](const BodyView& v) {
            const float* p = &v.block->positions[3 * v.index];
            return "<kinlume.RigidBody " + std::to_string(v.block->ids[v.index]) + " at (" + std::to_string(p[0]) +
                   ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ")>";
        });

    py::class_<BodiesView> bodies(
        m, "RigidBodies",
        "Rigid bodies as arrays: ids (n,), positions_m (n, 3), orientations_xyzw (n, 4) as (qx, qy, qz, qw),\n"
        "tracked (n,), mean_errors_m (n,). The markers of all bodies are concatenated in\n"
        "marker_positions_m (m, 3), marker_ids (m,) and marker_sizes_m (m,); body i owns\n"
        "marker_offsets[i]:marker_offsets[i + 1]. markers(i) or bodies[i].markers gives one body's\n"
        "markers. Arrays that the server's protocol version does not send (mean errors, marker IDs and\n"
        "sizes before 2.0) are empty.");
    bodies
        .def(
            "markers",
            [](const BodiesView& v, py::ssize_t i) {
                return BodyMarkers(v.frame, v.block, CheckIndex(i, v.block->Count()));
            },
            py::arg("index"), "The markers of body `index`.")
        .def("by_id", &BodyById, py::arg("id"),
             "The rigid body with this ID; KeyError when the frame has none.")
        .def(
            "by_name",
            [](const BodiesView& v, const std::string& name) {
                if (!v.names) {
                    throw py::key_error("no rigid-body names known: they come from the model definitions, "
                                        "read them once with Client.models()");
                }
                const auto it = v.names->find(name);
                if (it == v.names->end()) throw py::key_error("no rigid body named \"" + name + "\" in the model definitions");
                return BodyById(v, it->second);
            },
            py::arg("name"),
            "The rigid body of this name in the model definitions (read by Client.models() before the\n"
            "frame was taken); KeyError when the name is not defined or the frame lacks its body.")
        .def("__len__", [](const BodiesView& v) { return v.block->Count(); })
        .def("__getitem__",
             [](const BodiesView& v, py::ssize_t i) {
                 return BodyView{v.frame, v.block, CheckIndex(i, v.block->Count())};
             })
        .def("__iter__",
             [](const BodiesView& v) {
                 py::list bodies;
                 for (size_t i = 0; i < v.block->Count(); ++i) bodies.append(BodyView{v.frame, v.block, i});
                 return py::iter(bodies);
             })
        .def("__repr__",
             [](const BodiesView& v) { return "<kinlume.RigidBodies: " + std::to_string(v.block->Count()) + ">"; });
    using Bodies = const BodiesView&;
    FastAttribute<BodiesView>(bodies, "ids", [](py::handle self, Bodies v) { return Whole(self, v.block->ids, 0); });
    FastAttribute<BodiesView>(bodies, "positions_m",
                              [](py::handle self, Bodies v) { return Whole(self, v.block->positions, 3); });
    FastAttribute<BodiesView>(bodies, "orientations_xyzw",
                              [](py::handle self, Bodies v) { return Whole(self, v.block->quaternions, 4); });
    FastAttribute<BodiesView>(bodies, "tracked", [](py::handle, Bodies v) -> py::object {
        py::array_t<bool> tracked(static_cast<py::ssize_t>(v.block->Count()));
        auto out = tracked.mutable_unchecked<1>();
        for (size_t i = 0; i < v.block->Count(); ++i) out(static_cast<py::ssize_t>(i)) = Tracked(&v.block->quaternions[4 * i]);
        return tracked;
    });
    FastAttribute<BodiesView>(bodies, "mean_errors_m",
                              [](py::handle self, Bodies v) { return Whole(self, v.block->meanErrors, 0); });
    FastAttribute<BodiesView>(bodies, "marker_offsets",
                              [](py::handle self, Bodies v) { return Whole(self, v.block->markerOffsets, 0); });
    FastAttribute<BodiesView>(bodies, "marker_positions_m",
                              [](py::handle self, Bodies v) { return Whole(self, v.block->markerPositions, 3); });
    FastAttribute<BodiesView>(bodies, "marker_ids",
                              [](py::handle self, Bodies v) { return Whole(self, v.block->markerIds, 0); });
    FastAttribute<BodiesView>(bodies, "marker_sizes_m",
                              [](py::handle self, Bodies v) { return Whole(self, v.block->markerSizes, 0); });

    py::class_<SkeletonView>(m, "Skeleton", "One skeleton of a frame: its id and its segments as RigidBodies.")
        .def_property_readonly("id", [](const SkeletonView& v) { return v.frame->skeletonIds[v.index]; })
        .def_property_readonly("rigid_bodies",
                               [](const SkeletonView& v) {
                                   return BodiesView{v.frame, &v.frame->skeletons[v.index], nullptr};
                               })
        .def("__repr__", [](const SkeletonView& v) {
            return "<kinlume.Skeleton " + std::to_string(v.frame->skeletonIds[v.index]) + ": " +
                   std::to_string(v.frame->skeletons[v.index].Count()) + " rigid bodies>";
        });

    py::class_<LabeledView> labeled(m, "LabeledMarkers",
                                    "Labeled markers as arrays: ids (n,), positions_m (n, 3), sizes_m (n,).");
    using Labeled = const LabeledView&;
    FastAttribute<LabeledView>(labeled, "ids",
                               [](py::handle self, Labeled v) { return Whole(self, v.frame->labeledIds, 0); });
    FastAttribute<LabeledView>(labeled, "positions_m",
                               [](py::handle self, Labeled v) { return Whole(self, v.frame->labeledPositions, 3); });
    FastAttribute<LabeledView>(labeled, "sizes_m",
                               [](py::handle self, Labeled v) { return Whole(self, v.frame->labeledSizes, 0); });
    labeled
        .def("__len__", [](const LabeledView& v) { return v.frame->labeledIds.size(); })
        .def("__repr__", [](const LabeledView& v) {
            return "<kinlume.LabeledMarkers: " + std::to_string(v.frame->labeledIds.size()) + ">";
        });

    py::class_<FrameView> frame(m, "Frame",
                                "One received frame: a snapshot that Python owns, never overwritten by later frames.\n"
                                "Arrays are read-only views of the snapshot (copy them to modify). Positions are in "
                                "the\nserver's units (metres), as the server sends them. What the server's protocol "
                                "version\ndoes not send is empty.");
    using Frame = const FrameView&;
    FastAttribute<FrameView>(frame, "frame_number",
                             [](py::handle, Frame v) -> py::object { return py::int_(v.frame->frameNumber); });
    FastAttribute<FrameView>(frame, "latency_ms",
                             [](py::handle, Frame v) -> py::object { return py::float_(v.frame->latency); },
                             "The latency the server reports for this frame, in milliseconds.");
    FastAttribute<FrameView>(frame, "timecode",
                             [](py::handle, Frame v) -> py::object { return py::int_(v.frame->timecode); },
                             "Packed timecode: hours, minutes, seconds, frames from the highest byte to the lowest.");
    FastAttribute<FrameView>(frame, "timecode_subframe",
                             [](py::handle, Frame v) -> py::object { return py::int_(v.frame->subframe); });
    FastAttribute<FrameView>(frame, "received",
                             [](py::handle, Frame v) -> py::object { return py::float_(v.frame->received); },
                             "When the frame was received, in seconds of time.monotonic().");
    FastAttribute<FrameView>(frame, "arrival_utc_ns",
                             [](py::handle, Frame v) -> py::object { return py::int_(v.frame->arrivalUtcNs); },
        "When the frame's datagram reached this host: int, UTC nanoseconds since the Unix epoch\n"
        "(the kernel's receive stamp where the system gives one). 0 when unknown.");
    FastAttribute<FrameView>(frame, "arrival_monotonic_ns",
                             [](py::handle, Frame v) -> py::object { return py::int_(v.frame->arrivalMonotonicNs); },
        "The same instant on the monotonic clock: int nanoseconds, as time.monotonic_ns() on Linux.");
    FastAttribute<FrameView>(frame, "other_markers",
                             [](py::handle self, Frame v) { return Whole(self, v.frame->otherMarkers, 3); },
                             "(n, 3) float32 positions of the unidentified markers.");
    FastAttribute<FrameView>(frame, "rigid_bodies", [](py::handle, Frame v) -> py::object {
        return py::cast(BodiesView{v.frame, &v.frame->rigidBodies, v.names});
    });
    FastAttribute<FrameView>(frame, "labeled_markers",
                             [](py::handle, Frame v) -> py::object { return py::cast(LabeledView{v.frame}); },
                             "LabeledMarkers (empty before protocol 2.3).");
    frame
        .def_property_readonly(
            "timecode_text", [](const FrameView& v) { return TimecodeText(*v.frame); }, "\"hh:mm:ss:ff.s\"")
        .def_property_readonly(
            "marker_sets",
            [](py::object self) {
                const FrameView& v = self.cast<const FrameView&>();
                const FrameSnapshot& s = *v.frame;
                py::dict sets;
                for (size_t k = 0; k < s.markerSetNames.size(); ++k) {
                    size_t first = static_cast<size_t>(s.markerSetOffsets[k]);
                    size_t count = static_cast<size_t>(s.markerSetOffsets[k + 1]) - first;
                    sets[Text(s.markerSetNames[k])] = View(self, s.markerSetPositions, first, count, 3);
                }
                return sets;
            },
            "dict: marker set name -> (n, 3) float32 positions.")
        .def_property_readonly(
            "skeletons",
            [](const FrameView& v) {
                py::list skeletons;
                for (size_t k = 0; k < v.frame->skeletons.size(); ++k) skeletons.append(SkeletonView{v.frame, k});
                return skeletons;
            },
            "list of Skeleton (empty before protocol 2.1).")
        .def("__repr__", [](const FrameView& v) {
            const FrameSnapshot& s = *v.frame;
            return "<kinlume.Frame " + std::to_string(s.frameNumber) + ": " + std::to_string(s.markerSetNames.size()) +
                   " marker sets, " + std::to_string(s.rigidBodies.Count()) + " rigid bodies, " +
                   std::to_string(s.skeletons.size()) + " skeletons, " + std::to_string(s.labeledIds.size()) +
                   " labeled markers>";
        });
}

}  // namespace kinlume::python
