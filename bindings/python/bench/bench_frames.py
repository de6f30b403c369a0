#!/usr/bin/env python3
"""Cost of receiving studio frames in Python, in one run:

- the native library with a C++ callback that only counts (the floor);
- kinlume.Client.frames(), with the Frame alone and with every array read;
- a plain-Python struct decoder of the same payload (what a user would
  otherwise write), decoding only, without any network work.

Costs are process CPU time per frame; the sender runs in a child process so
that its work is not counted. Then 2,000 studio frames per second for 10 s
through frames(): received, dropped by the queue, lost on the way.

Usage: KINLUME_BUILD_DIR=build /usr/bin/python3 bindings/python/bench/bench_frames.py [--seconds S] [--rate HZ]
"""

import argparse
import os
import socket
import struct
import subprocess
import sys
import time

_build = os.environ.get("KINLUME_BUILD_DIR")
if _build:
    sys.path.insert(0, os.path.join(_build, "bindings", "python"))

import kinlume  # noqa: E402
import kinlume_testing  # noqa: E402

PROTOCOL = "3.0"


# --- the baseline: a decoder of the frame payload written with struct -------

def _name(data, offset):
    end = data.index(b"\0", offset)
    return data[offset:end].decode("utf-8", "replace"), end + 1


def _rigid_body(data, offset):
    body_id, x, y, z, qx, qy, qz, qw, n = struct.unpack_from("<i7fi", data, offset)
    offset += 36
    flat = struct.unpack_from(f"<{3 * n}f", data, offset)
    offset += 12 * n
    markers = [flat[i:i + 3] for i in range(0, 3 * n, 3)]
    ids = list(struct.unpack_from(f"<{n}i", data, offset))
    offset += 4 * n
    sizes = list(struct.unpack_from(f"<{n}f", data, offset))
    offset += 4 * n
    (mean_error,) = struct.unpack_from("<f", data, offset)
    offset += 4
    body = {"id": body_id, "position": (x, y, z), "quaternion": (qx, qy, qz, qw), "markers": markers,
            "marker_ids": ids, "marker_sizes": sizes, "mean_error": mean_error}
    return body, offset


def struct_decode(data):
    """Decodes a protocol-3.0 frame payload into dicts and lists."""
    frame_number, sets = struct.unpack_from("<ii", data, 0)
    offset = 8
    marker_sets = {}
    for _ in range(sets):
        name, offset = _name(data, offset)
        (n,) = struct.unpack_from("<i", data, offset)
        flat = struct.unpack_from(f"<{3 * n}f", data, offset + 4)
        offset += 4 + 12 * n
        marker_sets[name] = [flat[i:i + 3] for i in range(0, 3 * n, 3)]
    (n,) = struct.unpack_from("<i", data, offset)
    flat = struct.unpack_from(f"<{3 * n}f", data, offset + 4)
    offset += 4 + 12 * n
    other = [flat[i:i + 3] for i in range(0, 3 * n, 3)]
    (n,) = struct.unpack_from("<i", data, offset)
    offset += 4
    bodies = []
    for _ in range(n):
        body, offset = _rigid_body(data, offset)
        bodies.append(body)
    (n,) = struct.unpack_from("<i", data, offset)
    offset += 4
    skeletons = []
    for _ in range(n):
        skeleton_id, count = struct.unpack_from("<ii", data, offset)
        offset += 8
        segments = []
        for _ in range(count):
            body, offset = _rigid_body(data, offset)
            segments.append(body)
        skeletons.append((skeleton_id, segments))
    (n,) = struct.unpack_from("<i", data, offset)
    offset += 4
    labeled = [struct.unpack_from("<i4f", data, offset + 20 * i) for i in range(n)]
    offset += 20 * n
    latency, timecode, subframe = struct.unpack_from("<fII", data, offset)
    return {"frame_number": frame_number, "marker_sets": marker_sets, "other_markers": other,
            "rigid_bodies": bodies, "skeletons": skeletons, "labeled_markers": labeled,
            "latency": latency, "timecode": timecode, "subframe": subframe}


# --- the sender, in a child process ----------------------------------------

def serve(rate, count):
    packet = bytearray(kinlume_testing.studio_packet(1, PROTOCOL))
    ping_reply = kinlume_testing.ping_reply_packet("bench-sender", PROTOCOL)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as command, \
            socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as stream:
        command.bind(("127.0.0.1", 0))
        stream.bind(("127.0.0.1", 0))
        stream.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
        print(command.getsockname()[1], flush=True)
        command.settimeout(30)
        _, client = command.recvfrom(2048)  # the client's ping
        command.sendto(ping_reply, client)
        command.setblocking(False)
        time.sleep(0.3)  # the client finishes its start
        start = time.perf_counter()
        sent = 0
        while sent < count:
            due = min(count, int((time.perf_counter() - start) * rate) + 1)
            while sent < due:
                struct.pack_into("<i", packet, 4, sent + 1)
                stream.sendto(packet, client)
                sent += 1
            try:
                data, source = command.recvfrom(2048)
                if data[:2] == b"\0\0":
                    command.sendto(ping_reply, source)
            except BlockingIOError:
                pass
            time.sleep(0.0005)


class Sender:
    def __init__(self, rate, count):
        self.count = count
        self.process = subprocess.Popen([sys.executable, __file__, "--serve", str(rate), str(count)],
                                        stdout=subprocess.PIPE, text=True, env=os.environ)
        self.port = int(self.process.stdout.readline())

    def close(self):
        try:
            self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.process.terminate()
            self.process.wait()


# --- measurements -------------------------------------------------------------

def read_everything(frame):
    frame.marker_sets
    frame.other_markers
    bodies = frame.rigid_bodies
    bodies.ids, bodies.positions_m, bodies.orientations_xyzw, bodies.mean_errors_m
    bodies.marker_positions_m, bodies.marker_ids, bodies.marker_sizes_m
    for skeleton in frame.skeletons:
        segments = skeleton.rigid_bodies
        segments.ids, segments.positions_m, segments.orientations_xyzw, segments.mean_errors_m
        segments.marker_positions_m, segments.marker_ids, segments.marker_sizes_m
    labeled = frame.labeled_markers
    labeled.ids, labeled.positions_m, labeled.sizes_m


def native_cost(rate, count):
    sender = Sender(rate, count)
    cpu = time.process_time()
    received = kinlume_testing.native_receive("127.0.0.1", sender.port, count, count / rate + 10)
    cpu = time.process_time() - cpu
    sender.close()
    return cpu / max(received, 1), received


def frames_cost(rate, count, read):
    sender = Sender(rate, count)
    numbers = []
    with kinlume.Client(unicast=True, command_port=sender.port, queue_size=4096) as client:
        cpu = time.process_time()
        consumer = time.thread_time()
        wall = time.perf_counter()
        try:
            for frame in client.frames(timeout=2.0):
                numbers.append(frame.frame_number)
                if read:
                    read_everything(frame)
                if len(numbers) == count:
                    break
        except TimeoutError:
            pass
        cpu = time.process_time() - cpu
        consumer = time.thread_time() - consumer
        wall = time.perf_counter() - wall
        dropped = client.dropped
        received = client.received
    sender.close()
    lost = count - received
    frames = max(len(numbers), 1)
    return cpu / frames, len(numbers), dropped, lost, wall, consumer / frames


def callback_cost(rate, count):
    sender = Sender(rate, count)
    calls = []
    with kinlume.Client(unicast=True, command_port=sender.port, queue_size=0) as client:
        cpu = time.process_time()
        client.on_frame(lambda frame: calls.append(frame.frame_number))
        deadline = time.monotonic() + count / rate + 10
        while len(calls) < count and time.monotonic() < deadline and client.received < count:
            time.sleep(0.05)
        cpu = time.process_time() - cpu
    sender.close()
    return cpu / max(len(calls), 1), len(calls)


def struct_cost(repeat):
    payload = kinlume_testing.studio_packet(1, PROTOCOL)[4:]
    decoded = struct_decode(payload)
    assert len(decoded["rigid_bodies"]) == 30 and len(decoded["labeled_markers"]) == 300
    assert sum(len(s[1]) for s in decoded["skeletons"]) == 84 and len(decoded["other_markers"]) == 100
    cpu = time.process_time()
    for _ in range(repeat):
        struct_decode(payload)
    return (time.process_time() - cpu) / repeat, len(payload)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10.0, help="length of the sustained run")
    parser.add_argument("--rate", type=int, default=2000, help="frames per second of the sustained run")
    parser.add_argument("--serve", nargs=2, type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve:
        serve(*args.serve)
        return 0

    cost_rate, cost_count = 1000, 5000
    baseline, size = struct_cost(2000)
    native, native_n = native_cost(cost_rate, cost_count)
    bare, bare_n, _, _, _, bare_consumer = frames_cost(cost_rate, cost_count, read=False)
    full, full_n, _, _, _, full_consumer = frames_cost(cost_rate, cost_count, read=True)
    callback, callback_n = callback_cost(cost_rate, cost_count)
    decode, snapshot = kinlume_testing.studio_costs(2000)
    print(f"studio frame: {size} bytes (protocol {PROTOCOL}); costs are process CPU per frame at {cost_rate} frames/s")
    print(f"  native callback (counts only)     {native * 1e6:8.1f} us  ({native_n} frames)")
    print(f"  frames(), Frame only              {bare * 1e6:8.1f} us  ({bare_n} frames)  {bare / native:5.1f} x native,"
          f" of which the iterating thread {bare_consumer * 1e6:.1f} us")
    print(f"  frames(), every array read        {full * 1e6:8.1f} us  ({full_n} frames)  {full / native:5.1f} x native,"
          f" of which the iterating thread {full_consumer * 1e6:.1f} us")
    print(f"  on_frame callback (Frame only)    {callback * 1e6:8.1f} us  ({callback_n} frames)  {callback / native:5.1f} x native")
    print(f"  struct decoder, decoding only     {baseline * 1e6:8.1f} us")
    print(f"  struct decoder / frames(): every array read {baseline / full:5.1f}, Frame only {baseline / bare:5.1f};"
          f" per iterating thread: {baseline / full_consumer:5.1f}, {baseline / bare_consumer:5.1f}")
    print(f"  inside the listener: library decode {decode * 1e6:.1f} us, snapshot copy {snapshot * 1e6:.1f} us")

    count = int(args.rate * args.seconds)
    cost, got, dropped, lost, wall, _ = frames_cost(args.rate, count, read=True)
    print(f"sustained {args.rate} frames/s for {args.seconds:g} s through frames() (every array read): "
          f"{got} of {count} frames in {wall:.1f} s, {dropped} dropped by the queue, {lost} lost before the client, "
          f"{cost * 1e6:.1f} us CPU per frame")
    return 0 if got == count and dropped == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
