"""kinlume.AxisConversion against matrices built here from the documented
axis directions, and a client converting what the simulator streams."""

import itertools

import numpy as np
import pytest

import kinlume
import kinlume_testing

# +X, +Y, +Z of each convention in the room's (forward, left, up).
FORWARD, LEFT, UP = np.eye(3)
ROOM_AXES = {
    kinlume.Axes.Y_UP_RIGHT_HANDED: [LEFT, UP, FORWARD],
    kinlume.Axes.Z_UP_RIGHT_HANDED: [FORWARD, LEFT, UP],
    kinlume.Axes.Y_UP_LEFT_HANDED: [-LEFT, UP, FORWARD],
    kinlume.Axes.Z_UP_LEFT_HANDED: [FORWARD, -LEFT, UP],
}


def change(a, b):
    """Coordinates in b of a vector with coordinates v in a: M v."""
    return np.array(ROOM_AXES[b]) @ np.array(ROOM_AXES[a]).T


def rotation(q):
    x, y, z, w = q
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                     [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                     [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])


@pytest.mark.parametrize("a, b", list(itertools.product(kinlume.Axes, repeat=2)))
def test_positions_and_orientations_follow_the_matrices(a, b):
    conversion = kinlume.AxisConversion(b, from_axes=a)
    m = change(a, b)
    assert np.array_equal(conversion.matrix, m.astype(np.float32))
    assert conversion.mirrors == (np.linalg.det(m) < 0)
    rng = np.random.default_rng(int(a) * 4 + int(b))
    p = rng.normal(size=(20, 2, 3)).astype(np.float32)
    converted = conversion.positions(p)
    assert converted.shape == p.shape and converted.dtype == np.float32
    assert np.array_equal(converted, (p.astype(np.float64) @ m.T).astype(np.float32))  # exact
    q = rng.normal(size=(30, 4))
    q = (q / np.linalg.norm(q, axis=1, keepdims=True)).astype(np.float32)
    got = conversion.orientations(q)
    assert np.array_equal(got[:, 3], q[:, 3])
    for before, after in zip(q.astype(np.float64), got.astype(np.float64)):
        assert np.allclose(rotation(after), m @ rotation(before) @ m.T, atol=1e-6)
    # There and back again, bit for bit.
    back = kinlume.AxisConversion(a, from_axes=b)
    assert np.array_equal(back.orientations(got), q) and np.array_equal(back.positions(converted), p)


def test_the_documented_coordinates_of_a_y_up_server():
    p = [1, 2, 3]
    assert kinlume.AxisConversion("z_up_right_handed").positions(p).tolist() == [3, 1, 2]
    assert kinlume.AxisConversion(kinlume.Axes.Y_UP_LEFT_HANDED).positions(p).tolist() == [-1, 2, 3]
    assert kinlume.AxisConversion("Z_UP_LEFT_HANDED").positions(p).tolist() == [3, -1, 2]
    assert kinlume.AxisConversion("z_up_right_handed", server_up="z").positions(p).tolist() == [1, 2, 3]


@pytest.mark.parametrize("arguments, error", [
    (dict(to="sideways"), ValueError), (dict(to=7), ValueError), (dict(to=1.5), TypeError),
    (dict(to="z_up_right_handed", server_up="x"), ValueError),
])
def test_bad_conventions(arguments, error):
    with pytest.raises(error):
        kinlume.AxisConversion(**arguments)


def test_bad_arrays():
    conversion = kinlume.AxisConversion("z_up_right_handed")
    with pytest.raises(ValueError):
        conversion.positions(np.zeros((3, 4)))
    with pytest.raises(ValueError):
        conversion.orientations(np.zeros(3))
    with pytest.raises(TypeError):
        kinlume.Client(axes="z_up_right_handed")


def test_a_client_hands_out_frames_and_models_in_its_axes(simulator):
    sim = simulator(rate=200, rigid_bodies=3, skeletons=1, skeleton_bodies=3)
    conversion = kinlume.AxisConversion("z_up_right_handed")
    with kinlume.Client(unicast=True, command_port=sim.command_port, axes=conversion) as client:
        frame = next(client.frames(timeout=5))
        expected = kinlume_testing.scene_frame(frame.frame_number - 1, rigid_bodies=3, skeletons=1, skeleton_bodies=3,
                                        rate=200)
        positions = np.array([b["position_m"] for b in expected["rigid_bodies"]], dtype=np.float32)
        quaternions = np.array([b["orientation_xyzw"] for b in expected["rigid_bodies"]], dtype=np.float32)
        assert np.array_equal(frame.rigid_bodies.positions_m, positions[:, [2, 0, 1]])
        assert np.array_equal(frame.rigid_bodies.orientations_xyzw, quaternions[:, [2, 0, 1, 3]])
        markers = np.array([m for b in expected["rigid_bodies"] for m in b["markers"]], dtype=np.float32)
        assert np.array_equal(frame.rigid_bodies.marker_positions_m, markers[:, [2, 0, 1]])
        heights = frame.skeletons[0].rigid_bodies.positions_m[:, 2]
        assert np.all(np.diff(heights) > 0.05)  # the simulated skeleton stands along +Z
        skeleton = [m for m in client.models() if isinstance(m, kinlume.SkeletonModel)][0]
        assert skeleton.rigid_bodies[1].offset_m == pytest.approx((0, 0, 0.25))
        polled = client.poll()
        assert polled is not None
        assert np.all(np.diff(polled.skeletons[0].rigid_bodies.positions_m[:, 2]) > 0.05)
