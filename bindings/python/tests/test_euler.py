"""kinlume.quat_to_euler over arrays, in all 24 orders."""

import numpy as np
import pytest

import kinlume

HALF = np.sqrt(0.5)


def axis_rotation(axis, angle):
    c, s = np.cos(angle), np.sin(angle)
    i, j = [(1, 2), (2, 0), (0, 1)][axis]
    m = np.eye(3)
    m[i, i] = m[j, j] = c
    m[i, j], m[j, i] = -s, s
    return m


def quaternion_matrix(q):
    x, y, z, w = q / np.linalg.norm(q)
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                     [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                     [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])


def euler_matrix(angles, order):
    """The rotation that angles in `order` describe: static axes apply the
    first angle first; rotating axes apply them about the moved axes."""
    axes = ["XYZ".index(letter) for letter in order[:3]]
    m = np.eye(3)
    if order[3] == "s":
        for axis, angle in zip(axes, angles):
            m = axis_rotation(axis, angle) @ m
    else:
        for axis, angle in zip(axes, angles):
            m = m @ axis_rotation(axis, angle)
    return m


@pytest.mark.parametrize("order", kinlume.EULER_ORDERS)
def test_angles_rebuild_the_rotation(order):
    rng = np.random.default_rng(7)
    q = rng.normal(size=(50, 4)).astype(np.float32)
    angles = kinlume.quat_to_euler(q, order)
    assert angles.shape == (50, 3) and angles.dtype == np.float32
    for quaternion, a in zip(q, angles.astype(np.float64)):
        assert np.allclose(euler_matrix(a, order), quaternion_matrix(quaternion.astype(np.float64)), atol=2e-5)
    assert np.array_equal(angles, kinlume.quat_to_euler(q, kinlume.EULER_ORDERS.index(order)))
    assert np.array_equal(angles, kinlume.quat_to_euler(q, "KIN_" + order))


@pytest.mark.parametrize("q, order, expected", [
    ((0, 0, 0, 1), "XYZs", (0, 0, 0)),
    ((0, 0, 0, 0), "ZYZr", (0, 0, 0)),
    ((HALF, 0, 0, HALF), "XYZs", (np.pi / 2, 0, 0)),
    ((HALF, 0, 0, HALF), "ZYXr", (0, 0, np.pi / 2)),
    ((0, 0, HALF, HALF), "XYZs", (0, 0, np.pi / 2)),
])
def test_known_angles(q, order, expected):
    assert np.allclose(kinlume.quat_to_euler(q, order), np.float32(expected), atol=1e-6)


def test_shapes_and_inputs():
    q = np.tile(np.float64([HALF, 0, 0, HALF]), (2, 3, 1))
    assert kinlume.quat_to_euler(q).shape == (2, 3, 3)
    assert kinlume.quat_to_euler(np.zeros((0, 4))).shape == (0, 3)
    non_contiguous = np.zeros((4, 8), dtype=np.float32)[:, ::2]
    non_contiguous[:, 3] = 1
    assert np.array_equal(kinlume.quat_to_euler(non_contiguous), np.zeros((4, 3), dtype=np.float32))
    for bad, error in [((np.zeros(3),), ValueError), ((np.zeros((2, 5)),), ValueError), ((1.0,), ValueError),
                       ((np.zeros(4), "XYZ"), ValueError), ((np.zeros(4), 24), ValueError),
                       ((np.zeros(4), 1.5), TypeError), ((["a", "b", "c", "d"],), TypeError)]:
        with pytest.raises(error):
            kinlume.quat_to_euler(*bad)
