"""kinlume.Retimer attached to a client of the simulator: poses at frame
times are the scene's frames, between them a slerp computed here, past the
newest frame a prediction up to the bound and the newest pose beyond."""

import time

import numpy as np
import pytest

import kinlume
from conftest import wait_until
import kinlume_testing

SCENE = dict(rigid_bodies=3, skeletons=1, skeleton_bodies=4, rate=200)


def scene_poses(frame_number):
    """Positions and quaternions of the scene's bodies then segments, in the retimer's order."""
    frame = kinlume_testing.scene_frame(frame_number - 1, **SCENE)
    bodies = frame["rigid_bodies"] + [s for _, segments in frame["skeletons"] for s in segments]
    return (np.array([b["position_m"] for b in bodies], dtype=np.float64),
            np.array([b["orientation_xyzw"] for b in bodies], dtype=np.float64), [b["id"] for b in bodies])


def slerp(a, b, u):
    """Textbook slerp on the shorter arc."""
    if np.dot(a, b) < 0:
        b = -b
    angle = np.arccos(np.clip(np.dot(a, b), -1, 1))
    return (np.sin((1 - u) * angle) * a + np.sin(u * angle) * b) / np.sin(angle)


@pytest.fixture
def streaming(simulator):
    sim = simulator(**SCENE)
    client = kinlume.Client(unicast=True, command_port=sim.command_port, queue_size=0)
    retimer = kinlume.Retimer(client)
    wait_until(lambda: retimer.clock.frames >= 40, what="40 frames fed")
    client.close()  # nothing more arrives: the history stands still
    yield retimer
    retimer.detach()


def test_poses_at_frame_times_and_between_them(streaming):
    retimer = streaming
    clock = retimer.clock
    assert clock.period_ns == pytest.approx(5e6, rel=0.05)
    assert clock.bodies == 7 and clock.restarts == 0
    frame = clock.newest_frame - 5
    poses = retimer.pose_at(retimer.frame_time(frame))
    positions, quaternions, ids = scene_poses(frame)
    assert poses.ids.dtype == np.int32 and poses.position_m.shape == (7, 3) and poses.orientation_xyzw.shape == (7, 4)
    assert poses.ids.tolist() == ids
    assert poses.skeleton_ids.tolist() == [-1, -1, -1, 1, 1, 1, 1]
    assert (poses.state == kinlume.PoseState.INTERPOLATED).all()
    assert np.allclose(poses.position_m, positions, atol=1e-5)
    assert np.allclose(np.abs(np.sum(poses.orientation_xyzw * quaternions, axis=1)), 1, atol=1e-5)

    # A quarter of the way to the next frame: the orientation is the slerp of the two.
    t = retimer.frame_time(frame) + (retimer.frame_time(frame + 1) - retimer.frame_time(frame)) // 4
    u = retimer.frame_at(t) - frame
    assert u == pytest.approx(0.25, abs=1e-6)
    between = retimer.pose_at(t)
    _, following, _ = scene_poses(frame + 1)
    for got, a, b in zip(between.orientation_xyzw.astype(np.float64), quaternions, following):
        want = slerp(a, b, u)
        assert abs(abs(np.dot(got, want)) - 1) < 1e-6
    next_positions, _, _ = scene_poses(frame + 1)
    # The scene moves smoothly: the curve lies near the chord at this scale.
    assert np.allclose(between.position_m, positions + u * (next_positions - positions), atol=1e-4)


def test_prediction_is_bounded(streaming):
    retimer = streaming
    clock = retimer.clock
    newest = retimer.frame_time(clock.newest_frame)
    period = clock.period_ns
    assert (retimer.pose_at(newest + int(0.5 * period)).state == kinlume.PoseState.PREDICTED).all()
    held = retimer.pose_at(newest + int(1.6 * period))
    assert (held.state == kinlume.PoseState.HELD).all()
    positions, _, _ = scene_poses(clock.newest_frame)
    assert np.array_equal(held.position_m, positions.astype(np.float32))
    # Before the oldest frame kept, the oldest pose.
    assert (retimer.pose_at(newest - 10**9).state == kinlume.PoseState.HELD).all()


def test_a_detached_retimer_is_no_longer_fed(simulator):
    sim = simulator(**SCENE)
    with kinlume.Client(unicast=True, command_port=sim.command_port) as client:
        retimer = kinlume.Retimer(client, interpolation="linear", prediction_periods=0)
        wait_until(lambda: retimer.clock.frames >= 5, what="frames fed")
        retimer.detach()
        fed = retimer.clock.frames
        seen = client.received
        wait_until(lambda: client.received >= seen + 10, what="more frames")
        assert retimer.clock.frames <= fed + 1
        newest = retimer.frame_time(retimer.clock.newest_frame)
        # No prediction at all with a bound of 0.
        assert (retimer.pose_at(newest + 1000).state == kinlume.PoseState.HELD).all()
    assert kinlume.Retimer.now() == pytest.approx(time.monotonic_ns(), abs=5e7)


@pytest.mark.parametrize("options, error", [
    (dict(interpolation="quintic"), ValueError), (dict(prediction_periods=-1), ValueError),
    (dict(history_frames=3), ValueError), (dict(max_bodies=1.5), TypeError),
    (dict(fit_seconds=float("nan")), ValueError), (dict(gap_periods="3"), TypeError),
])
def test_bad_options(options, error):
    with pytest.raises(error):
        kinlume.Retimer(**options)


def test_before_any_frame():
    retimer = kinlume.Retimer()
    poses = retimer.pose_at(time.monotonic_ns())
    assert poses.ids.shape == (0,) and poses.position_m.shape == (0, 3)
    assert retimer.clock.period_ns == 0 and retimer.frame_time(1) == 0
    with pytest.raises(TypeError):
        retimer.pose_at(1.5)
