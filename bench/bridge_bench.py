#!/usr/bin/python3
"""kinlume-bridge at 1,000 studio frames per second (20 rigid bodies) on
loopback, publishing to a mosquitto broker started here, with mosquitto_sub
subscribed to PREFIX/frame (QoS 0), which stamps each message as it arrives
(a Python subscriber could not read 100 MB/s of frames without lagging). kinlume-sim streams by unicast to the
bridge and, on the same stream, to `kinlume-stream --json` writing to
/dev/null, the baseline of the CPU ratio.

Reports: frames per second delivered to the subscriber and the frames lost;
the added latency from the frame's arrival at the bridge (its arrival_utc_ns, the
host's real-time clock) to its arrival at the subscriber, median and p99; and
the CPU time per frame of the bridge and of kinlume-stream, with their ratio.

Environment: KINLUME_BUILD_DIR (a build with kinlume-sim, kinlume-stream and
kinlume-bridge). Arguments: [seconds] (default 10) [rate] (default 1000)
[scene] ("studio", the default, or "bodies": the 20 rigid bodies alone).
"""
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


BUILD = os.environ.get("KINLUME_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "build", "dev"))
SIM = os.path.join(BUILD, "tools", "kinlume-sim")
STREAM = os.path.join(BUILD, "tools", "kinlume-stream")
BRIDGE = os.path.join(BUILD, "tools", "bridge", "kinlume-bridge")
SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 10
RATE = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
# The benchmarks' studio frame, with 20 rigid bodies; or those bodies alone.
SCENES = {
    "studio": ["--rigid-bodies", "20", "--markers-per-body", "6", "--skeletons", "4", "--skeleton-bodies", "21",
               "--marker-sets", "4", "--labeled-markers", "300", "--other-markers", "100"],
    "bodies": ["--rigid-bodies", "20", "--markers-per-body", "6", "--skeletons", "0", "--marker-sets", "0",
               "--labeled-markers", "0", "--other-markers", "0"],
}
SCENE_NAME = sys.argv[3] if len(sys.argv) > 3 else "studio"
SCENE = SCENES[SCENE_NAME]
WORK = tempfile.mkdtemp(prefix="kinlume-bridge-bench-")
PREFIX_RE = re.compile(rb'^\{"frame_number":(\d+),"arrival_utc_ns":(\d+)')


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(process):
    """User and system time of a child that has ended."""
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime


def frames_of(text):
    found = re.search(r"(\d+) frames, (\d+) missed", text)
    return (int(found.group(1)), int(found.group(2))) if found else (0, 0)


def main():
    for program in (SIM, STREAM, BRIDGE):
        if not os.access(program, os.X_OK):
            print(f"bridge_bench: {program} is not built; skipped")
            return 0
    if shutil.which("mosquitto") is None or shutil.which("mosquitto_sub") is None:
        print("bridge_bench: mosquitto or mosquitto_sub is not installed; skipped")
        return 0
    broker_port = free_port()
    conf = os.path.join(WORK, "broker.conf")
    with open(conf, "w") as f:
        f.write(f"listener {broker_port} 127.0.0.1\nallow_anonymous true\npersistence false\n"
                "max_queued_messages 100000\nuser " + os.environ.get("USER", "root") + "\n")
    broker = subprocess.Popen(["mosquitto", "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    command_port = free_port(socket.SOCK_DGRAM)
    sim = subprocess.Popen([SIM, "-u", "-p", str(command_port), "--rate", str(RATE)] + SCENE,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    end = time.monotonic() + 10
    while True:
        try:
            socket.create_connection(("127.0.0.1", broker_port), timeout=1).close()
            break
        except OSError:
            if time.monotonic() > end:
                raise
            time.sleep(0.05)

    received = []   # (receive time ns, payload prefix)
    sub = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker_port), "-t", "kinlume/frame", "-F", "%U|%p"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=1 << 20)

    def read():
        for line in sub.stdout:
            stamp, _, payload = line.partition(b"|")
            seconds, _, fraction = stamp.partition(b".")
            received.append((int(seconds) * 10**9 + int(fraction.ljust(9, b"0")[:9]), payload[:80]))

    reader = threading.Thread(target=read)
    reader.start()
    time.sleep(0.5)   # mosquitto_sub has no way to say it has subscribed

    # A frame count, not a time: kinlume-stream writes every queued JSON line before it looks at the clock again.
    connection = ["-u", "-s", "127.0.0.1", "-p", str(command_port), "-n", str(int(SECONDS * RATE))]
    bridge_log = open(os.path.join(WORK, "bridge.out"), "w+")
    stream_log = open(os.path.join(WORK, "stream.err"), "w+")
    bridge = subprocess.Popen([BRIDGE] + connection + ["--mqtt", f"127.0.0.1:{broker_port}"], stdout=bridge_log,
                              stderr=subprocess.STDOUT)
    stream = subprocess.Popen([STREAM, "--json", "--plain"] + connection, stdout=subprocess.DEVNULL, stderr=stream_log)
    bridge_cpu = cpu_seconds(bridge)
    stream_cpu = cpu_seconds(stream)
    time.sleep(1)   # what is still on its way to the subscriber
    for process in (sub, sim, broker):
        process.terminate()
        process.wait()
    reader.join()

    bridge_log.seek(0)
    stream_log.seek(0)
    bridge_text = bridge_log.read()
    bridge_frames, bridge_missed = frames_of(bridge_text)
    stream_text = stream_log.read()
    stream_frames, _ = frames_of(stream_text)
    unwritten = re.search(r"(\d+) frames were not written as JSON", stream_text)
    sent = re.search(r"mqtt: (\d+) sent, (\d+) dropped", bridge_text)
    sent, dropped = (int(sent.group(1)), int(sent.group(2))) if sent else (0, 0)
    latencies = []
    numbers = []
    for now, prefix in received:
        found = PREFIX_RE.match(prefix)
        if found:
            numbers.append(int(found.group(1)))
            latencies.append((now - int(found.group(2))) / 1e6)
    if not latencies or bridge_frames == 0 or stream_frames == 0:
        print("bridge_bench: no frames measured; logs in " + WORK)
        print(bridge_text[-2000:])
        return 1
    span = (received[-1][0] - received[0][0]) / 1e9
    latencies.sort()
    p99 = latencies[min(len(latencies) - 1, int(0.99 * len(latencies)))]
    lost = bridge_frames - len(numbers)
    bridge_per_frame = bridge_cpu / bridge_frames * 1e6
    stream_per_frame = stream_cpu / stream_frames * 1e6
    print(f"kinlume-bridge -> mosquitto -> mosquitto_sub, {RATE} {SCENE_NAME} frames/s (20 rigid bodies), {SECONDS:g} s, QoS 0")
    print(f"| measure | value |")
    print(f"|---|---|")
    print(f"| frames the bridge received (missed on the way in) | {bridge_frames} ({bridge_missed}) |")
    print(f"| frames delivered to the subscriber / lost (dropped at the bridge's queue) | {len(numbers)} / {lost} ({dropped}) |")
    print(f"| frames per second delivered | {len(numbers) / span:.0f} |")
    print(f"| added latency, arrival at the bridge to the subscriber: median | {statistics.median(latencies):.3f} ms |")
    print(f"| added latency: p99 | {p99:.3f} ms |")
    print(f"| CPU per frame: kinlume-bridge / kinlume-stream --json | {bridge_per_frame:.1f} us / {stream_per_frame:.1f} us "
          f"= {bridge_per_frame / stream_per_frame:.2f} |")
    print(f"| kinlume-stream --json: frames not written (its reader did not keep up) | {unwritten.group(1) if unwritten else 0} |")
    shutil.rmtree(WORK, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
