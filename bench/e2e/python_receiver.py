#!/usr/bin/env python3
"""The Python package's receiver program of the end-to-end benchmark (the
protocol is in bench/e2e/Helpers.h): one client at a time, with an on_frame
callback (the client keeps no queue) or the frames() iterator (the default
queue), each frame's latency taken from its timecode (the sequence number) and
subframe (the low 32 bits of its CLOCK_MONOTONIC send time in ns), as the
native receivers take it, and its rigid bodies' position and orientation
arrays read. CPU is this process's; allocations are counted by
the benchmark's heap counter when it is preloaded (LD_PRELOAD), the
interpreter's own small-object allocations included.

Run by e2e_bench with KINLUME_E2E_PYTHON="/usr/bin/python3 <this file>" and
PYTHONPATH at the built package (scripts/bench.sh sets both).
"""

import ctypes
import resource
import sys
import threading
import time
from array import array

import kinlume

UNSEEN = 0xFFFFFFFF
QUIET_S = 0.05       # a measurement ends this long after the last frame
FIRST_FRAME_S = 10.0  # and without any frame after this long

try:
    _process = ctypes.PyDLL(None)
    _heap = _process.kinlume_heap_allocations
    _heap.restype = ctypes.c_longlong
    if _process.kinlume_count_python_allocations() != 0:
        _heap = None
except AttributeError:
    _heap = None


def heap_allocations():
    return _heap() if _heap is not None else -1


def cpu_ns():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return (usage.ru_utime + usage.ru_stime) * 1e9


class Receiver:
    def __init__(self, mode, unicast, command_port, data_port, frames):
        self.mode = mode
        self.frames = frames
        self.expected = 0
        self.count = 0
        self.last = 0
        self.latency = array("I", [UNSEEN]) * frames
        self.done = threading.Event()
        self.client = kinlume.Client(server="127.0.0.1", local="127.0.0.1", unicast=unicast,
                                     command_port=command_port, data_port=data_port,
                                     queue_size=0 if mode == "callback" else 64)
        if mode == "callback":
            self.client.on_frame(self.take)

    def take(self, frame):
        now = time.monotonic_ns()
        # The rigid bodies' positions and orientations, as arrays: what the
        # native receivers read of each frame.
        bodies = frame.rigid_bodies
        bodies.positions_m
        bodies.orientations_xyzw
        sequence = frame.timecode
        if sequence < self.frames and self.latency[sequence] == UNSEEN:
            self.latency[sequence] = (now - frame.timecode_subframe) & 0xFFFFFFFF
            self.count += 1
            self.last = now
            if self.count >= self.expected:
                self.done.set()

    def measure(self, expected):
        self.latency = array("I", [UNSEEN]) * self.frames
        self.count = 0
        self.expected = expected
        self.done.clear()
        cpu = cpu_ns()
        allocations = heap_allocations()
        reply("go")
        if self.mode == "callback":
            waited = 0.0
            while not self.done.wait(QUIET_S):
                waited += QUIET_S
                if self.count == 0 and waited < FIRST_FRAME_S:
                    continue
                if self.count == 0 or time.monotonic_ns() - self.last > QUIET_S * 1e9:
                    break
        else:
            try:
                self.take(next(iter(self.client.frames(timeout=FIRST_FRAME_S))))
                for frame in self.client.frames(timeout=QUIET_S):
                    self.take(frame)
                    if self.count >= expected:
                        break
            except TimeoutError:
                pass
        cpu = cpu_ns() - cpu
        allocations = heap_allocations() - allocations if allocations >= 0 else -1
        reply(f"done {self.count} {cpu:.0f} {allocations} 0")
        pairs = [f"{i} {v}" for i, v in enumerate(self.latency) if v != UNSEEN]
        reply("lat " + " ".join(pairs))

    def close(self):
        self.client.close()


def reply(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    receiver = None
    reply("ready")
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "open":
            mode, unicast, command_port, data_port, frames = words[1], words[2] == "1", *map(int, words[3:6])
            try:
                receiver = Receiver(mode, unicast, command_port, data_port, frames)
                reply("ok")
            except kinlume.Error as error:
                reply(f"error {error}")
        elif words[0] == "measure" and receiver is not None:
            receiver.measure(int(words[1]))
        elif words[0] == "close" and receiver is not None:
            receiver.close()
            receiver = None
            reply("ok")
        else:
            reply("error unknown command")
    return 0


if __name__ == "__main__":
    sys.exit(main())
