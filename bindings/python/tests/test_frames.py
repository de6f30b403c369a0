"""Streamed frames arrive with every field as the simulator built it, for
every protocol version, through the iterator, asyncio and callback paths,
from the in-process simulator and from kinlume-sim as a process."""

import asyncio
import time
import threading

import numpy as np
import pytest

import kinlume
from conftest import PROTOCOLS, SCENE, assert_frame_matches, free_udp_port

FRAMES = 6


def receive(client, path):
    if path == "iterator":
        frames = []
        for frame in client.frames(timeout=5.0):
            frames.append(frame)
            if len(frames) == FRAMES:
                break
        return frames
    if path == "asyncio":
        async def collect():
            frames = []
            async for frame in client.stream(timeout=5.0):
                frames.append(frame)
                if len(frames) == FRAMES:
                    break
            return frames
        return asyncio.run(collect())
    frames = []
    done = threading.Event()

    def on_frame(frame):
        frames.append(frame)
        if len(frames) >= FRAMES:
            done.set()
    client.on_frame(on_frame)
    assert done.wait(10), f"only {len(frames)} frames reached the callback"
    client.on_frame(None)
    return frames[:FRAMES]


def check(frames, protocol):
    assert len(frames) == FRAMES
    numbers = [f.frame_number for f in frames]
    assert numbers == sorted(numbers) and len(set(numbers)) == FRAMES
    for frame in frames:
        assert_frame_matches(frame, SCENE, protocol)


@pytest.mark.parametrize("path", ["iterator", "asyncio", "callback"])
@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_simulator_frames_arrive_intact(simulator, protocol, path):
    sim = simulator(protocol=protocol, **SCENE)
    with kinlume.Client(unicast=True, command_port=sim.command_port) as client:
        check(receive(client, path), protocol)
        assert client.server.protocol_version[:2] == tuple(int(p) for p in protocol.split("."))


@pytest.mark.parametrize("path", ["iterator", "asyncio", "callback"])
@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_sim_process_frames_arrive_intact(sim_process, protocol, path):
    server = sim_process(protocol, **SCENE)
    with kinlume.Client(unicast=True, command_port=server.command_port) as client:
        check(receive(client, path), protocol)
        assert client.server.name == "kinlume-sim"


def test_frames_are_snapshots_of_their_own(simulator):
    """A kept frame is not changed by later frames, and its arrays are read-only."""
    sim = simulator(**SCENE)
    with kinlume.Client(unicast=True, command_port=sim.command_port) as client:
        frames = client.frames(timeout=5.0)
        first = next(frames)
        positions = first.rigid_bodies.positions_m
        kept = positions.copy()
        for _ in range(5):
            next(frames)
        assert np.array_equal(positions, kept)
        assert_frame_matches(first, SCENE, "2.5")
        with pytest.raises(ValueError):
            positions[0, 0] = 1.0
    del first, frames
    # Arrays keep their snapshot alive on their own.
    assert np.array_equal(positions, kept)


def test_poll_returns_the_current_frame(simulator):
    sim = simulator(**SCENE)
    with kinlume.Client(unicast=True, command_port=sim.command_port) as client:
        client.wait_for_server(5.0)
        frame = client.poll()
        assert frame is not None
        assert_frame_matches(frame, SCENE, "2.5")


def test_frames_carry_their_arrival(simulator):
    """Streamed and polled frames carry integer arrival times that increase on
    the monotonic clock and lie on the real-time clock between the start of
    the run and the moment Python got the frame."""
    sim = simulator(**dict(SCENE, rate=500))
    started = time.time_ns()
    with kinlume.Client(unicast=True, command_port=sim.command_port) as client:
        client.wait_for_server(5.0)
        got = []
        for frame in client.frames(timeout=2.0):
            got.append((frame, time.time_ns(), time.monotonic_ns()))
            if len(got) == 50:
                break
        assert len(got) == 50
        for frame, utc_now, mono_now in got:
            assert isinstance(frame.arrival_utc_ns, int) and isinstance(frame.arrival_monotonic_ns, int)
            assert started <= frame.arrival_utc_ns <= utc_now
            assert 0 < frame.arrival_monotonic_ns <= mono_now
        monotonic = [frame.arrival_monotonic_ns for frame, _, _ in got]
        assert all(b > a for a, b in zip(monotonic, monotonic[1:]))
        # 500 Hz: the median interval between consecutive frames' arrivals is
        # 2 ms, whatever the moments Python got them.
        intervals = sorted(b.arrival_monotonic_ns - a.arrival_monotonic_ns
                           for (a, _, _), (b, _, _) in zip(got, got[1:]) if b.frame_number == a.frame_number + 1)
        assert len(intervals) >= 25
        assert abs(intervals[len(intervals) // 2] - 2_000_000) <= 200_000, intervals
        before = time.time_ns()
        polled = client.poll()
        assert polled is not None
        assert before <= polled.arrival_utc_ns <= time.time_ns()


@pytest.mark.multicast
@pytest.mark.parametrize("protocol", ["1.0", "2.2", "3.0"])
def test_multicast_frames_arrive_intact(simulator, protocol):
    port = free_udp_port()
    sim = simulator(protocol=protocol, unicast=False, data_port=port, **SCENE)
    with kinlume.Client(unicast=False, command_port=sim.command_port, data_port=port,
                        multicast_group=sim.multicast_group) as client:
        check(receive(client, "iterator"), protocol)


@pytest.mark.multicast
@pytest.mark.parametrize("path", ["asyncio", "callback"])
def test_multicast_from_sim_process(sim_process, path):
    port = free_udp_port()
    server = sim_process("2.5", unicast=False, data_port=port, **SCENE)
    with kinlume.Client(unicast=False, command_port=server.command_port, data_port=port) as client:
        check(receive(client, path), "2.5")
