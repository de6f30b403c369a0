"""Fixtures of the kinlume tests: the package from the build tree, servers
(the in-process Simulator and kinlume-sim as a process) and the frames that
the simulator built, to compare received frames with."""

import os
import re
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

_build = os.environ.get("KINLUME_BUILD_DIR")
if _build:
    sys.path.insert(0, os.path.join(_build, "bindings", "python"))

import kinlume  # noqa: E402
from kinlume import _kinlume  # noqa: E402
import kinlume_testing  # noqa: E402

# A scene with every kind of content, small enough for any protocol version.
SCENE = dict(rigid_bodies=3, markers_per_body=4, skeletons=2, skeleton_bodies=3, marker_sets=4,
             labeled_markers=20, other_markers=5, rate=200)
PROTOCOLS = kinlume.SIMULATOR_PROTOCOLS


def pytest_configure(config):
    config.addinivalue_line("markers", "multicast: needs a private network namespace (run by scripts/test_python.sh)")


def pytest_collection_modifyitems(config, items):
    if os.environ.get("KINLUME_IN_NETNS") == "1":
        return
    skip = pytest.mark.skip(reason="multicast runs only inside a private network namespace "
                                   "(scripts/test_python.sh runs these tests under unshare -rn)")
    for item in items:
        if "multicast" in item.keywords:
            item.add_marker(skip)


def wait_until(condition, timeout=10.0, what="condition"):
    """Waits for an event that other threads cause; fails after timeout."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.005)


def version_content(protocol):
    """What a server of `protocol` ("2.1") sends of the version-dependent
    fields, as the library decodes them."""
    major, minor = (int(part) for part in protocol.split("."))
    return _kinlume._protocol_content(major, minor)


def _f32(values, columns=None):
    array = np.asarray(values, dtype=np.float32)
    return array.reshape(-1, columns) if columns else array.reshape(-1)


def _check_bodies(received, expected, content, where):
    assert len(received) == len(expected), where
    assert received.ids.dtype == np.int32 and received.positions_m.dtype == np.float32
    assert received.ids.tolist() == [b["id"] for b in expected], where
    assert [body.id for body in received] == [b["id"] for b in expected], where
    assert np.array_equal(received.positions_m, _f32([b["position_m"] for b in expected], 3)), where
    assert np.array_equal(received.orientations_xyzw, _f32([b["orientation_xyzw"] for b in expected], 4)), where
    assert received.tracked.tolist() == [any(b["orientation_xyzw"]) for b in expected], where
    assert received.positions_m.shape == (len(expected), 3) and received.orientations_xyzw.shape == (len(expected), 4)
    counts = [len(b["markers"]) for b in expected]
    assert np.diff(received.marker_offsets).tolist() == counts, where
    assert np.array_equal(received.marker_positions_m, _f32([m for b in expected for m in b["markers"]], 3)), where
    for i, body in enumerate(expected):
        markers = received.markers(i)
        assert np.array_equal(markers.positions_m, _f32(body["markers"], 3)), where
        assert np.array_equal(received[i].position_m, _f32(body["position_m"])), where
        assert received[i].tracked == any(body["orientation_xyzw"]), where
        if content["marker_details"]:
            assert markers.ids.tolist() == body["marker_ids"], where
            assert np.array_equal(markers.sizes_m, _f32(body["marker_sizes_m"])), where
            assert received[i].mean_error_m == np.float32(body["mean_error_m"]), where
        else:
            assert markers.ids.size == 0 and markers.sizes_m.size == 0 and received[i].mean_error_m is None, where
    if content["marker_details"]:
        assert np.array_equal(received.mean_errors_m, _f32([b["mean_error_m"] for b in expected])), where
        assert received.marker_ids.tolist() == [i for b in expected for i in b["marker_ids"]], where
    else:
        assert received.mean_errors_m.size == 0 and received.marker_ids.size == 0 and received.marker_sizes_m.size == 0


def assert_frame_matches(frame, scene, protocol):
    """Every field of `frame` equals what a simulator of `scene` built for
    its frame number, as far as `protocol` carries it."""
    index = frame.frame_number - scene.get("first_frame", 1)
    assert index >= 0
    expected = kinlume_testing.scene_frame(index, **scene)
    content = version_content(protocol)
    where = f"frame {frame.frame_number}, protocol {protocol}"
    assert frame.frame_number == expected["frame_number"]
    assert frame.latency_ms == np.float32(expected["latency_ms"]), where
    assert frame.timecode == expected["timecode"] and frame.timecode_subframe == expected["timecode_subframe"], where
    h, m, s, f = (expected["timecode"] >> 24) & 255, (expected["timecode"] >> 16) & 255, (expected["timecode"] >> 8) & 255, expected["timecode"] & 255
    assert frame.timecode_text.startswith(f"{h:02d}:{m:02d}:{s:02d}:{f:02d}"), where
    sets = frame.marker_sets
    assert list(sets) == [name for name, _ in expected["marker_sets"]], where
    for name, markers in expected["marker_sets"]:
        assert sets[name].shape == (len(markers), 3) and np.array_equal(sets[name], _f32(markers, 3)), where
    assert np.array_equal(frame.other_markers, _f32(expected["other_markers"], 3)), where
    assert frame.other_markers.shape == (len(expected["other_markers"]), 3)
    _check_bodies(frame.rigid_bodies, expected["rigid_bodies"], content, where)
    if content["skeletons"]:
        assert [s.id for s in frame.skeletons] == [sid for sid, _ in expected["skeletons"]], where
        for skeleton, (_, segments) in zip(frame.skeletons, expected["skeletons"]):
            _check_bodies(skeleton.rigid_bodies, segments, content, where)
    else:
        assert frame.skeletons == [], where
    labeled = frame.labeled_markers
    if content["labeled_markers"]:
        assert labeled.ids.tolist() == [m[0] for m in expected["labeled_markers"]], where
        assert np.array_equal(labeled.positions_m, _f32([m[1:4] for m in expected["labeled_markers"]], 3)), where
        assert np.array_equal(labeled.sizes_m, _f32([m[4] for m in expected["labeled_markers"]])), where
    else:
        assert len(labeled) == 0 and labeled.positions_m.shape == (0, 3) and labeled.sizes_m.size == 0, where


@pytest.fixture
def simulator():
    """Factory of in-process simulators, stopped after the test."""
    started = []

    def start(**options):
        # The tests stream on the plain loopback: unicast unless a test asks for multicast.
        options.setdefault("unicast", True)
        sim = kinlume.Simulator(**options)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


def sim_executable():
    path = os.environ.get("KINLUME_SIM")
    if not path and _build:
        path = os.path.join(_build, "tools", "kinlume-sim")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("kinlume-sim not found: set KINLUME_SIM or KINLUME_BUILD_DIR")
    return path


class SimProcess:
    """kinlume-sim as a separate process; `command_port` is read from its start-up line."""

    def __init__(self, protocol, unicast=True, data_port=None, **scene):
        args = [sim_executable(), "--command-port", "0", "--protocol", protocol, "--quiet"]
        if unicast:
            args.append("--unicast")
        if data_port:
            args += ["--data-port", str(data_port)]
        for key, value in scene.items():
            args += ["--" + key.replace("_", "-"), str(value)]
        self.process = subprocess.Popen(args, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        self.lines = []
        found = threading.Event()
        self.command_port = None

        def read():
            for line in self.process.stderr:
                self.lines.append(line)
                match = re.search(r"commands on [0-9.]+:(\d+)", line)
                if match and self.command_port is None:
                    self.command_port = int(match.group(1))
                    found.set()
            found.set()

        self._reader = threading.Thread(target=read, daemon=True)
        self._reader.start()
        if not found.wait(20) or self.command_port is None:
            self.stop()
            pytest.fail("kinlume-sim did not start: " + "".join(self.lines))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._reader.join(5)


@pytest.fixture
def sim_process():
    started = []

    def start(protocol, **options):
        process = SimProcess(protocol, **options)
        started.append(process)
        return process

    yield start
    for process in started:
        process.stop()


def free_udp_port():
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
