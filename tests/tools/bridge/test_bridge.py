#!/usr/bin/python3
"""kinlume-bridge against real parts, none of them Kinlume's code: a mosquitto
broker started here on a free loopback port with a generated configuration,
python3-paho-mqtt subscribers, liblo's oscdump, and a Node.js client built on
@foxglove/ws-protocol. What was published is compared with what the
simulator's scene holds for each frame number (bridge_scene_oracle).

Environment: KINLUME_BRIDGE (the tool), KINLUME_SIM, KINLUME_SCENE_ORACLE, KINLUME_FOXGLOVE_CLIENT
(client.mjs, its node_modules installed). Parts whose tools are missing are
skipped with a message. Last line: "bridge: N passed, N failed".
"""
import base64
import getpass
import json
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

BRIDGE = os.environ["KINLUME_BRIDGE"]
SIM = os.environ["KINLUME_SIM"]
ORACLE = os.environ["KINLUME_SCENE_ORACLE"]
FOXGLOVE_CLIENT = os.environ.get("KINLUME_FOXGLOVE_CLIENT", "")
WORK = tempfile.mkdtemp(prefix="kinlume-bridge-test-")
# The field names of every output, one per quantity (tests/tools/vocabulary.json).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vocabulary import key_problems  # noqa: E402

try:
    import paho.mqtt.client as mqtt
except ImportError:  # the MQTT cases are skipped
    mqtt = None


class Skip(Exception):
    pass


CASES = []


def case(function):
    CASES.append(function)
    return function


def need(*programs):
    for program in programs:
        if shutil.which(program) is None:
            raise Skip(program + " is not installed")


def need_mqtt():
    need("mosquitto")
    if mqtt is None:
        raise Skip("python3-paho-mqtt is not installed")


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def deadline_loop(seconds, what):
    """Yields until the caller breaks out; fails after `seconds`."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        yield
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


# --- the scene ---------------------------------------------------------------

def oracle(scene, numbers):
    """(names, {frame number: frame}) from the simulator's own scene."""
    text = "\n".join(str(n) for n in numbers) + "\n"
    out = subprocess.run([ORACLE] + scene, input=text, capture_output=True, text=True, check=True, timeout=60).stdout
    lines = out.splitlines()
    frames = {}
    for line in lines[1:]:
        frame = json.loads(line)
        frames[frame["frame_number"]] = frame
    return json.loads(lines[0]), frames


# Foxglove's world is Z-up (X forward, Y left, Z up); the simulator is Y-up
# (X left, Y up, Z forward). Row i: the simulator's axis that world axis i is.
TO_Z_UP = [[0, 0, 1], [1, 0, 0], [0, 1, 0]]


def turned(matrix, v):
    return [sum(matrix[i][k] * v[k] for k in range(3)) for i in range(3)]


def pose_in(matrix, pose):
    """A pose of the oracle in other right-handed axes: the position and the quaternion's vector part turn, w stays."""
    q = pose["orientation_xyzw"]
    return turned(matrix, pose["position_m"]), turned(matrix, q[:3]) + [q[3]]


def keys(where, obj, kind):
    """The object's keys, at every depth, are the vocabulary's for its kind."""
    problems = key_problems(where, obj, kind)
    check(not problems, "; ".join(problems[:3]))


def compare_bodies(published, expected, names, where):
    check(len(published) == len(expected), f"{where}: {len(published)} rigid bodies, expected {len(expected)}")
    for got, want in zip(published, expected):
        check(got["id"] == want["id"], f"{where}: body ID {got['id']}, expected {want['id']}")
        check(got["position_m"] == want["position_m"], f"{where}: body {want['id']} at {got['position_m']}, expected {want['position_m']}")
        check(got["orientation_xyzw"] == want["orientation_xyzw"], f"{where}: body {want['id']} orientation {got['orientation_xyzw']}, expected {want['orientation_xyzw']}")
        check(got["mean_error_m"] == want["mean_error_m"], f"{where}: body {want['id']} mean error")
        check(got["name"] == names["rigid_bodies"][str(want["id"])], f"{where}: body {want['id']} named {got['name']}")
        check(got["tracked"] is True, f"{where}: body {want['id']} not tracked")


# --- processes ---------------------------------------------------------------

class Process:
    def __init__(self, name, args, **kw):
        self.out_path = os.path.join(WORK, name + ".out")
        self.err_path = os.path.join(WORK, name + ".err")
        self.args = args
        self.p = subprocess.Popen(args, stdout=open(self.out_path, "w"), stderr=open(self.err_path, "w"), **kw)

    def out(self):
        return open(self.out_path).read()

    def err(self):
        return open(self.err_path).read()

    def wait(self, seconds):
        try:
            return self.p.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
            raise AssertionError(f"{self.args[0]} did not end in {seconds} s; stderr: {self.err()[-2000:]}")

    def wait_text(self, pattern, seconds, stream="err"):
        for _ in deadline_loop(seconds, f"/{pattern}/ from {os.path.basename(self.args[0])}"):
            text = self.err() if stream == "err" else self.out()
            found = re.search(pattern, text)
            if found:
                return found
            check(self.p.poll() is None, f"{self.args[0]} ended ({self.p.returncode}): {self.err()[-2000:]}")

    def stop(self):
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait()


RUNNING = []


def start(name, args, **kw):
    process = Process(name, args, **kw)
    RUNNING.append(process)
    return process


def bridge(name, args):
    return start(name, [BRIDGE] + args)


def simulator(name, args):
    """kinlume-sim on a free command port, streaming by unicast to the clients that ping it; (process, port)."""
    sim = start(name, [SIM, "-u", "-p", "0"] + args)
    port = int(sim.wait_text(r"commands on 127\.0\.0\.1:(\d+)", 20).group(1))
    return sim, port


def summary(process):
    """The counts of the bridge's last line: frames, missed, and per output
    (sent, dropped); "unread", "clients" and "offline" where the line has them."""
    line = re.search(r"kinlume-bridge: (\d+) frames, (\d+) missed(.*)", process.out())
    check(line, "no summary line: " + process.out()[-1000:])
    counts = {"frames": int(line.group(1)), "missed": int(line.group(2)), "text": line.group(0)}
    for part in line.group(3).split("; ")[1:]:
        name, rest = part.split(": ", 1)
        sent = re.search(r"(\d+) sent, (\d+) dropped", rest)
        if sent:
            counts[name] = (int(sent.group(1)), int(sent.group(2)))
        for key, pattern in (("unread", r"(\d+) messages not read by clients"), ("clients", r"^(\d+) clients?\b"),
                             ("offline", r"(\d+) while not connected to the broker")):
            found = re.search(pattern, rest)
            if found:
                counts[key] = int(found.group(1))
    return counts


class Broker:
    """mosquitto on a free loopback port; no persistence, so retained messages
    after a restart can only come from the bridge."""

    def __init__(self, name, extra="", port=None, tls=None):
        self.name = name
        self.port = port or free_port()
        self.conf = os.path.join(WORK, name + ".conf")
        # Started by root, mosquitto would become the user "mosquitto", who cannot read the test's files.
        lines = [f"listener {self.port} 127.0.0.1", "persistence false", "log_dest stderr", "user " + getpass.getuser()]
        if "password_file" not in extra and "require_certificate" not in extra:
            lines.append("allow_anonymous true")
        self.tls = tls
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n" + extra + "\n")
        self.process = None

    def start(self):
        self.process = start(self.name, ["mosquitto", "-c", self.conf])
        for _ in deadline_loop(10, "the broker to listen"):
            check(self.process.p.poll() is None, "mosquitto ended: " + self.process.err())
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return self
            except OSError:
                pass

    def kill(self, sig=signal.SIGKILL):
        self.process.p.send_signal(sig)
        if sig == signal.SIGKILL:
            self.process.p.wait()


class Subscriber:
    """A paho-mqtt client that keeps (topic, payload, retain) of every message."""

    def __init__(self, port, topics, qos=0, user=None, password=None, tls=None):
        self.messages = []
        self.cond = threading.Condition()
        self.client = mqtt.Client(client_id="", clean_session=True)
        if user:
            self.client.username_pw_set(user, password)
        if tls:
            self.client.tls_set(**tls)
        self.client.on_message = self._on_message
        subscribed = threading.Event()
        self.client.on_connect = lambda c, u, f, rc: c.subscribe([(t, qos) for t in topics]) if rc == 0 else None
        self.client.on_subscribe = lambda *a: subscribed.set()
        for _ in deadline_loop(10, "the subscriber to connect"):
            try:
                self.client.connect("127.0.0.1", port, keepalive=30)
                break
            except OSError:
                pass
        self.client.loop_start()
        check(subscribed.wait(10), "the subscription was not acknowledged")

    def _on_message(self, client, user, message):
        with self.cond:
            self.messages.append((message.topic, message.payload, bool(message.retain)))
            self.cond.notify_all()

    def wait(self, predicate, seconds, what):
        end = time.monotonic() + seconds
        with self.cond:
            while not predicate(self.messages):
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for {what}; {len(self.messages)} messages")
                self.cond.wait(left)
            return list(self.messages)

    def snapshot(self):
        with self.cond:
            return list(self.messages)

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def collapse(values):
    """The values without repeats in a row."""
    out = []
    for value in values:
        if not out or out[-1] != value:
            out.append(value)
    return out


def payloads(messages, topic):
    return [json.loads(p) for t, p, _ in messages if t == topic]


def frames_of(messages, prefix):
    return payloads(messages, prefix + "/frame")


# --- MQTT --------------------------------------------------------------------

SCENE = ["--rigid-bodies", "4", "--rate", "240"]


@case
def mqtt_every_frame_equals_the_scene_and_retained_topics():
    need_mqtt()
    broker = Broker("broker-frames").start()
    prefix = "lab/kinlume"
    sub = Subscriber(broker.port, [prefix + "/#"])
    run = bridge("bridge-frames", ["--simulate"] + SCENE + ["-n", "240", "--mqtt", f"127.0.0.1:{broker.port}", "--mqtt-topic", prefix])
    check(run.wait(60) == 0, "exit status " + str(run.p.returncode) + ": " + run.err())
    counts = summary(run)
    messages = sub.wait(lambda m: any(t == prefix + "/status" and p == b"offline" for t, p, _ in m), 10, "offline")
    # Plain words, as Home Assistant's availability expects: stale until frames came, online, offline at the end.
    statuses = collapse(p for t, p, _ in messages if t == prefix + "/status")
    check(statuses in ([b"stale", b"online", b"offline"], [b"online", b"offline"]), f"status went {statuses}")
    server = payloads(messages, prefix + "/server")[-1]
    check(server["application"] == "kinlume-sim", f"server {server}")
    models = payloads(messages, prefix + "/models")[-1]
    check(sorted(m["name"] for m in models if m["kind"] == "rigid_body") == [f"RigidBody{i}" for i in range(1, 5)], f"models {models}")

    frames = frames_of(messages, prefix)
    sent = counts["mqtt"][0]
    check(counts["frames"] == 240 and len(frames) == sent and sent > 0, f"{len(frames)} frames received, bridge: {counts}")
    names, expected = oracle(SCENE, [f["frame_number"] for f in frames])
    for f in frames:
        want = expected[f["frame_number"]]
        compare_bodies(f["rigid_bodies"], want["rigid_bodies"], names, f"frame {f['frame_number']}")
        keys(f"frame {f['frame_number']}", f, "frame")
        check(f["axes"] == "y_up_right_handed", f"frame in the axes {f['axes']}, not the server's")
        check(isinstance(f["arrival_utc_ns"], int) and f["arrival_utc_ns"] > 1.5e18, f"arrival_utc_ns {f.get('arrival_utc_ns')}")
        check(re.fullmatch(r"\d\d:\d\d:\d\d:\d\d\.\d+", f["timecode"] or ""), f"timecode {f['timecode']}")
        check([s["id"] for s in f["skeletons"]] == [s["id"] for s in want["skeletons"]], "skeletons")
        check([m["position_m"] for m in f["labeled_markers"]] == [m["position_m"] for m in want["labeled_markers"]], "labeled markers")
    # One small message per rigid body per frame, on the body's own topic.
    for i in range(1, 5):
        topic = f"{prefix}/rigid_body/RigidBody{i}"
        bodies = payloads(messages, topic)
        check(len(bodies) == len(frames), f"{topic}: {len(bodies)} messages for {len(frames)} frames")
        for body in bodies:
            want = next(b for b in expected[body["frame_number"]]["rigid_bodies"] if b["id"] == i)
            keys(topic, body, "rigid_body_message")
            check(body["position_m"] == want["position_m"] and body["orientation_xyzw"] == want["orientation_xyzw"],
                  f"{topic} frame {body['frame_number']}")
    sub.close()
    # A subscriber that comes later gets the retained state.
    late = Subscriber(broker.port, [prefix + "/status", prefix + "/server", prefix + "/models"])
    retained = late.wait(lambda m: len(m) >= 3, 10, "the retained topics")
    check(all(r for _, _, r in retained), "not retained")
    check(dict((t, p) for t, p, _ in retained)[prefix + "/status"] == b"offline", "retained status")
    late.close()


@case
def mqtt_qos1_delivers_every_frame():
    need_mqtt()
    broker = Broker("broker-qos1").start()
    sub = Subscriber(broker.port, ["kinlume/frame"], qos=1)
    run = bridge("bridge-qos1", ["--simulate"] + SCENE + ["-n", "480", "--mqtt", f"127.0.0.1:{broker.port}", "--mqtt-qos", "1"])
    check(run.wait(60) == 0, run.err())
    counts = summary(run)
    check(counts["frames"] == 480 and counts["missed"] == 0, f"the client saw {counts}")
    messages = sub.wait(lambda m: len(m) >= 480, 20, "480 frames")
    numbers = [f["frame_number"] for f in frames_of(messages, "kinlume")]
    check(numbers == list(range(numbers[0], numbers[0] + 480)), f"frames {numbers[:3]}... not every one of 480 in order")
    sub.close()


@case
def mqtt_broker_restart_reconnects_and_republishes():
    need_mqtt()
    broker = Broker("broker-restart-1").start()
    sub = Subscriber(broker.port, ["kinlume/#"])
    run = bridge("bridge-restart", ["--simulate", "--rigid-bodies", "2", "-t", "90", "--mqtt", f"127.0.0.1:{broker.port}"])
    before = sub.wait(lambda m: len(frames_of(m, "kinlume")) >= 20, 20, "frames before the restart")
    last_before = frames_of(before, "kinlume")[-1]["frame_number"]
    sub.client.loop_stop()
    broker.kill()
    run.wait_text("lost the broker", 20)
    # Same port, empty broker: what is retained there now, the bridge published again.
    broker2 = Broker("broker-restart-2", port=broker.port).start()
    sub2 = Subscriber(broker.port, ["kinlume/#"])
    run.wait_text("connected again", 60)
    messages = sub2.wait(lambda m: len(frames_of(m, "kinlume")) >= 20, 30, "frames after the restart")
    check(frames_of(messages, "kinlume")[0]["frame_number"] > last_before, "frames did not resume")
    later = Subscriber(broker.port, ["kinlume/status", "kinlume/server", "kinlume/models"])
    retained = {t: p for t, p, r in later.wait(lambda m: len(m) >= 3, 10, "the retained topics after the restart") if r}
    later.close()
    check(retained.get("kinlume/status") == b"online", f"retained status {retained.get('kinlume/status')}")
    check(json.loads(retained["kinlume/server"])["application"] == "kinlume-sim", "retained server")
    check(any(m["kind"] == "rigid_body" for m in json.loads(retained["kinlume/models"])), "retained models")
    run.p.send_signal(signal.SIGINT)
    check(run.wait(30) == 130, f"exit status {run.p.returncode} after Ctrl-C")
    sub2.wait(lambda m: (m[-1][0], m[-1][1]) == ("kinlume/status", b"offline"), 10, "offline at the end")
    sub2.close()
    broker2.kill()


@case
def mqtt_last_will_after_sigkill():
    need_mqtt()
    broker = Broker("broker-will").start()
    sub = Subscriber(broker.port, ["kinlume/status"])
    # The JSON form of the status: the same words as JSON strings, the will's too.
    run = bridge("bridge-will", ["--simulate", "-t", "60", "--mqtt", f"127.0.0.1:{broker.port}", "--mqtt-status-format", "json"])
    sub.wait(lambda m: any(p == b'"online"' for _, p, _ in m), 20, "online")
    run.p.kill()
    run.p.wait()
    messages = sub.wait(lambda m: m[-1][1] == b'"offline"', 20, "the last will")
    check(messages[-1][0] == "kinlume/status", "the will's topic")
    sub.close()


@case
def mqtt_status_goes_stale_when_the_tracker_stops_and_online_when_it_streams_again():
    need_mqtt()
    broker = Broker("broker-stale").start()
    sub = Subscriber(broker.port, ["kinlume/status"])
    sim, port = simulator("sim-stale", ["--rate", "120"])
    run = bridge("bridge-stale", ["-u", "-p", str(port), "-t", "120", "--mqtt", f"127.0.0.1:{broker.port}"])
    statuses = lambda m: collapse(p for _, p, _ in m)
    sub.wait(lambda m: statuses(m)[-1:] == [b"online"], 20, "online")
    # The tracker stops streaming: the bridge, still connected to the broker, says so after a second.
    sim.p.send_signal(signal.SIGSTOP)
    sub.wait(lambda m: statuses(m)[-2:] == [b"online", b"stale"], 20, "stale after the stream stopped")
    sim.p.send_signal(signal.SIGCONT)
    sub.wait(lambda m: statuses(m)[-3:] == [b"online", b"stale", b"online"], 20, "online again")
    run.p.send_signal(signal.SIGINT)
    check(run.wait(30) == 130, f"exit status {run.p.returncode}")
    messages = sub.wait(lambda m: statuses(m)[-1:] == [b"offline"], 10, "offline at the end")
    late = Subscriber(broker.port, ["kinlume/status"])
    retained = late.wait(lambda m: len(m) >= 1, 10, "the retained status")
    check(retained[0][1:] == (b"offline", True), f"retained {retained[0]}")
    late.close()
    sub.close()


@case
def mqtt_an_unreachable_broker_is_told_once_with_address_and_reason_then_its_connection():
    need_mqtt()
    port = free_port()
    address = f"127.0.0.1:{port}"
    retry = f"; retrying every 2 s"
    run = bridge("bridge-unreachable", ["--simulate", "-t", "120", "--mqtt", address])
    run.wait_text(re.escape(f"mqtt: cannot connect to {address}: connection refused{retry}"), 20)
    # A listener that closes every connection at once: each attempt fails alike, and is told once.
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    listener.settimeout(20)
    for _ in range(3):
        connection, _ = listener.accept()
        connection.close()
    listener.close()
    lines = [l for l in run.err().splitlines() if "cannot connect" in l]
    check(len(lines) == 2 and lines[0].endswith("connection refused" + retry), f"lines: {lines}")
    check(lines[1].startswith(f"kinlume-bridge: mqtt: cannot connect to {address}: ") and lines[1].endswith(retry), f"lines: {lines}")
    broker = Broker("broker-unreachable", port=port).start()
    sub = Subscriber(broker.port, ["kinlume/frame"])
    run.wait_text(re.escape(f"mqtt: connected to the broker at {address}"), 30)
    sub.wait(lambda m: len(m) >= 10, 20, "frames once the broker is there")
    run.p.send_signal(signal.SIGINT)
    check(run.wait(30) == 130, f"exit status {run.p.returncode}")
    counts = summary(run)
    check(counts["mqtt"][0] >= 10 and counts.get("offline", 0) > 0 and counts["mqtt"][1] >= counts["offline"], f"totals: {counts['text']}")
    # The frames that found no broker are in the totals, not in a line every second.
    check("frames dropped in the last second" not in run.err(), run.err()[-2000:])
    sub.close()
    # Never connected: the totals say so.
    never = bridge("bridge-never", ["--simulate", "-n", "30", "--mqtt", f"127.0.0.1:{free_port()}"])
    check(never.wait(30) == 0, never.err())
    check(re.search(r"mqtt: 0 sent, 30 dropped \(30 while not connected to the broker\), never connected to 127\.0\.0\.1:\d+",
                    summary(never)["text"]), summary(never)["text"])


@case
def mqtt_rate_throttles_every_frame():
    need_mqtt()
    broker = Broker("broker-rate").start()
    sub = Subscriber(broker.port, ["kinlume/frame", "kinlume/rigid_body/#"])
    run = bridge("bridge-rate", ["--simulate", "--rigid-bodies", "2", "--rate", "240", "-n", "960", "--mqtt",
                                 f"127.0.0.1:{broker.port}", "--mqtt-rate", "10"])
    check(run.wait(60) == 0, run.err())
    sent = summary(run)["mqtt"][0]
    messages = sub.wait(lambda m: len(frames_of(m, "kinlume")) >= sent > 0, 20, "the throttled frames")
    frames = frames_of(messages, "kinlume")
    # Counted on the frames' own arrival times: at most 10 (one more at a window's edge) in any second,
    # never two closer than half the period, and 10 a second on the whole (4 s of frames).
    arrivals = [f["arrival_utc_ns"] / 1e9 for f in frames]
    most = max(sum(1 for b in arrivals if a <= b < a + 1) for a in arrivals)
    gaps = [b - a for a, b in zip(arrivals, arrivals[1:])]
    check(most <= 11, f"{most} frames in one second at --mqtt-rate 10: numbers {[f['frame_number'] for f in frames][:12]}")
    check(min(gaps) >= 0.05, f"two frames {min(gaps) * 1000:.1f} ms apart at --mqtt-rate 10")
    check(30 <= len(frames) <= 42, f"{len(frames)} frames in 4 s at --mqtt-rate 10")
    for i in (1, 2):
        bodies = payloads(messages, f"kinlume/rigid_body/RigidBody{i}")
        check([b["frame_number"] for b in bodies] == [f["frame_number"] for f in frames], f"RigidBody{i}: not the frames' numbers")
    sub.close()


@case
def mqtt_refused_credentials_exit_1_with_a_clear_message():
    need_mqtt()
    need("mosquitto_passwd")
    passwords = os.path.join(WORK, "passwords")
    subprocess.run(["mosquitto_passwd", "-b", "-c", passwords, "lab", "right-secret"], check=True, capture_output=True)
    os.chmod(passwords, 0o600)
    broker = Broker("broker-auth", extra=f"allow_anonymous false\npassword_file {passwords}").start()
    wrong = os.path.join(WORK, "wrong.txt")
    right = os.path.join(WORK, "right.txt")
    open(wrong, "w").write("wrong-secret\n")
    open(right, "w").write("right-secret\n")
    os.chmod(wrong, 0o600)
    os.chmod(right, 0o644)
    run = bridge("bridge-auth-wrong", ["--simulate", "-t", "60", "--mqtt", f"127.0.0.1:{broker.port}", "--mqtt-user", "lab",
                                       "--mqtt-password-file", wrong])
    check(run.wait(30) == 1, f"exit status {run.p.returncode}")
    check(re.search(r"refused the connection: (bad user name or password|not authorised)", run.err()), "message: " + run.err())
    check("wrong-secret" not in run.err() + run.out(), "the password was printed")
    check("open to other users" not in run.err(), "a warning about a file only its owner may read: " + run.err())
    # The same broker takes the right password.
    sub = Subscriber(broker.port, ["kinlume/frame"], user="lab", password="right-secret")
    ok = bridge("bridge-auth-right", ["--simulate", "-n", "30", "--mqtt", f"127.0.0.1:{broker.port}", "--mqtt-user", "lab",
                                      "--mqtt-password-file", right])
    check(ok.wait(30) == 0, ok.err())
    sub.wait(lambda m: len(m) >= summary(ok)["mqtt"][0] > 0, 10, "frames with the right password")
    # As ssh warns of a key: the password file is readable by every user of the machine.
    check(f"mqtt: warning: the password file {right} is open to other users (permissions 0644); chmod 600 {right}" in ok.err(),
          "no warning for a password file open to others: " + ok.err())
    sub.close()


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True, cwd=WORK)


def make_certificates():
    """A CA, a server certificate for 127.0.0.1 and a client certificate, all made here."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Kinlume test CA",
            "-keyout", "ca.key", "-out", "ca.crt")
    for name, ext in (("server", "subjectAltName=IP:127.0.0.1,DNS:localhost"), ("client", "extendedKeyUsage=clientAuth")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={name}", "-keyout", f"{name}.key", "-out", f"{name}.csr")
        with open(os.path.join(WORK, f"{name}.ext"), "w") as f:
            f.write(ext + "\n")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
                "-extfile", f"{name}.ext", "-out", f"{name}.crt")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Another CA",
            "-keyout", "other.key", "-out", "other.crt")
    return {k: os.path.join(WORK, k) for k in ("ca.crt", "server.crt", "server.key", "client.crt", "client.key", "other.crt")}


@case
def mqtt_tls_with_certificates_made_by_openssl():
    need_mqtt()
    need("openssl")
    c = make_certificates()
    broker = Broker("broker-tls", extra=f"cafile {c['ca.crt']}\ncertfile {c['server.crt']}\nkeyfile {c['server.key']}\n"
                                        "require_certificate true\nuse_identity_as_username true").start()
    tls = {"ca_certs": c["ca.crt"], "certfile": c["client.crt"], "keyfile": c["client.key"]}
    sub = Subscriber(broker.port, ["kinlume/frame"], tls=tls)
    run = bridge("bridge-tls", ["--simulate"] + SCENE + ["-n", "60", "--mqtt", f"127.0.0.1:{broker.port}", "--mqtt-tls-ca", c["ca.crt"],
                                                        "--mqtt-tls-cert", c["client.crt"], "--mqtt-tls-key", c["client.key"]])
    check(run.wait(30) == 0, run.err())
    sent = summary(run)["mqtt"][0]
    messages = sub.wait(lambda m: len(m) >= sent > 0, 10, "frames over TLS")
    frames = frames_of(messages, "kinlume")
    names, expected = oracle(SCENE, [f["frame_number"] for f in frames])
    for f in frames:
        compare_bodies(f["rigid_bodies"], expected[f["frame_number"]]["rigid_bodies"], names, "TLS frame")
    # A broker whose certificate another CA signed is not trusted: nothing goes out.
    untrusted = bridge("bridge-tls-untrusted", ["--simulate", "-t", "3", "--mqtt", f"127.0.0.1:{broker.port}",
                                                "--mqtt-tls-ca", c["other.crt"], "--mqtt-tls-cert", c["client.crt"],
                                                "--mqtt-tls-key", c["client.key"]])
    untrusted.wait(30)
    check(summary(untrusted)["mqtt"][0] == 0, "frames went to an untrusted broker")
    check(re.search(rf"mqtt: cannot connect to 127\.0\.0\.1:{broker.port}: .*certificate verify failed; retrying every 2 s", untrusted.err()),
          "the untrusted broker's reason: " + untrusted.err()[-1000:])
    check(len(sub.snapshot()) == len(messages), "the subscriber got frames from the untrusted run")
    sub.close()
    # Files that are not what their options name: bad usage at once (exit 2), not a broker retried for ever.
    garbage = os.path.join(WORK, "not-a-certificate.pem")
    open(garbage, "w").write("this is not a certificate\n")
    table = [
        (["--mqtt-tls-ca", garbage], f"--mqtt-tls-ca: {garbage} holds no CA certificate in PEM form"),
        (["--mqtt-tls-ca", c["client.key"]], "holds no CA certificate in PEM form"),
        (["--mqtt-tls-ca", c["ca.crt"], "--mqtt-tls-cert", garbage, "--mqtt-tls-key", c["client.key"]],
         f"--mqtt-tls-cert: {garbage} holds no certificate in PEM form"),
        (["--mqtt-tls-ca", c["ca.crt"], "--mqtt-tls-cert", c["client.crt"], "--mqtt-tls-key", garbage],
         f"--mqtt-tls-key: {garbage} holds no private key in PEM form"),
        (["--mqtt-tls-ca", c["ca.crt"], "--mqtt-tls-cert", c["client.crt"], "--mqtt-tls-key", c["server.key"]],
         f"--mqtt-tls-key: {c['server.key']} is not the key of {c['client.crt']}"),
    ]
    for n, (options, message) in enumerate(table):
        bad = bridge(f"bridge-tls-bad-{n}", ["--simulate", "-t", "5", "--mqtt", f"127.0.0.1:{broker.port}"] + options)
        check(bad.wait(20) == 2, f"{options}: exit status {bad.p.returncode}: {bad.err()[-500:]}")
        check(message in bad.err(), f"{options}: {bad.err()[-500:]}")


# --- OSC ---------------------------------------------------------------------

def osc_dump():
    """oscdump on a free port, listening; (process, port)."""
    need("oscdump")
    port = free_port(socket.SOCK_DGRAM)
    dump = start("oscdump-%d" % port, ["oscdump", "-L", str(port)])
    # oscdump prints nothing until a message comes: a probe tells that it listens.
    for _ in deadline_loop(10, "oscdump to listen"):
        subprocess.run(["oscsend", "127.0.0.1", str(port), "/probe", "i", "1"], capture_output=True) if shutil.which("oscsend") else None
        if "/probe" in dump.out() or not shutil.which("oscsend"):
            break
    return dump, port


def osc_frames(dump, sent):
    """The messages oscdump printed, one list of (address, types, values) per frame (from /kinlume/frame on)."""
    for _ in deadline_loop(20, "the bundles in oscdump's output"):
        if dump.out().count("/kinlume/frame ") >= sent:
            break
    dump.stop()
    groups = []
    for line in dump.out().splitlines():
        parts = line.split()
        if len(parts) < 3 or not parts[1].startswith("/kinlume/"):
            continue
        address, types, values = parts[1], parts[2], parts[3:]
        if address == "/kinlume/frame":
            groups.append([])
        groups[-1].append((address, types, values))
    return groups


def rotation_of_quaternion(q):
    x, y, z, w = q
    n = math.sqrt(x * x + y * y + z * z + w * w)
    x, y, z, w = x / n, y / n, z / n, w / n
    return [[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
            [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
            [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]]


def rotation_of_static_xyz(degrees):
    """The rotation of XYZ Euler angles about static axes: X first, so it stands on the right."""
    def axis(k, angle):
        c, s = math.cos(angle), math.sin(angle)
        r = [[1.0 if i == j else 0.0 for j in range(3)] for i in range(3)]
        u, v = (k + 1) % 3, (k + 2) % 3
        r[u][u], r[u][v], r[v][u], r[v][v] = c, -s, s, c
        return r
    product = lambda a, b: [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    r = axis(0, math.radians(degrees[0]))
    r = product(axis(1, math.radians(degrees[1])), r)
    return product(axis(2, math.radians(degrees[2])), r)


@case
def osc_one_address_per_object_with_euler_angles():
    scene = ["--rigid-bodies", "3", "--skeletons", "1", "--skeleton-bodies", "4", "--labeled-markers", "5"]
    identity = [[1, 0, 0], [0, 1, 0], [0, 0, 1]]
    # The server's axes, and (--axes) Z-up ones.
    for axes, matrix in ((None, identity), ("z_up_right_handed", TO_Z_UP)):
        dump, port = osc_dump()
        run = bridge("bridge-osc", ["--simulate"] + scene + ["-n", "30", "--osc", f"127.0.0.1:{port}", "--osc-euler", "XYZs"] +
                     (["--axes", axes] if axes else []))
        check(run.wait(30) == 0, run.err())
        sent = summary(run)["osc"][0]
        groups = osc_frames(dump, sent)
        check(len(groups) == sent > 0, f"{len(groups)} frames in oscdump's output, {sent} sent")
        names, expected = oracle(scene, [int(g[0][2][0]) for g in groups])
        close = lambda a, b: all(abs(float(x) - y) <= 2e-6 for x, y in zip(a, b))
        in_axes = lambda pose: sum(pose_in(matrix, pose), [])
        pose = "i" + "f" * 10   # ID, position, quaternion, three angles
        def angles_match(values):
            got = rotation_of_static_xyz([float(v) for v in values[8:11]])
            want = rotation_of_quaternion([float(v) for v in values[4:8]])
            return all(abs(got[i][j] - want[i][j]) < 1e-4 for i in range(3) for j in range(3))
        for group in groups:
            frame = expected[int(group[0][2][0])]
            check(group[0][1] == "ii" and int(group[0][2][1]) == 3, f"frame message {group[0]}")
            check(group[1][0] == "/kinlume/axes" and group[1][1] == "s" and group[1][2][0].strip('"') == (axes or "y_up_right_handed"),
                  f"axes message {group[1]}")
            bodies = [g for g in group if g[0].startswith("/kinlume/rigid_body/")]
            check(len(bodies) == 3, f"{len(bodies)} rigid bodies")
            for (address, types, values), want in zip(bodies, frame["rigid_bodies"]):
                check(address == "/kinlume/rigid_body/" + names["rigid_bodies"][str(want["id"])] and types == pose, f"{address} {types}")
                check(int(values[0]) == want["id"] and close(values[1:8], in_axes(want)), f"{axes}: {address} {values}")
                check(angles_match(values), f"{address}: Euler angles {values[8:]} for the quaternion {values[4:8]}")
            # Every labeled marker on an address of its own, which carries its ID.
            markers = [g for g in group if g[0].startswith("/kinlume/labeled_marker")]
            check(len(markers) == len(frame["labeled_markers"]), "labeled markers")
            for (address, types, values), want in zip(markers, frame["labeled_markers"]):
                check(address == f"/kinlume/labeled_marker/{want['id']}", address)
                check(types == "iffff" and int(values[0]) == want["id"] and
                      close(values[1:], turned(matrix, want["position_m"]) + [want["size_m"]]), f"{axes}: {values}")
            # Segments under the skeleton's name, without repeating it ("Skeleton1_Segment2" -> "Segment2").
            segments = [g for g in group if g[0].startswith("/kinlume/skeleton/")]
            skeleton = names["skeletons"]["1"]
            want_segments = frame["skeletons"][0]["segments"]
            check(len(segments) == len(want_segments) == 4, "skeleton segments")
            for (address, types, values), want in zip(segments, want_segments):
                segment = skeleton["segments"][str(want["id"])]
                check(segment.startswith(skeleton["name"] + "_"), f"the simulator's segment name {segment}")
                check(address == f"/kinlume/skeleton/{skeleton['name']}/{segment[len(skeleton['name']) + 1:]}", address)
                check(types == pose and close(values[1:8], in_axes(want)) and angles_match(values), f"{axes}: {address} {values}")


@case
def osc_rate_sends_that_many_frames_a_second():
    dump, port = osc_dump()
    # 2 s of frames at 240 Hz, 10 a second sent: 20, some fewer on a busy machine, never the stream's rate.
    run = bridge("bridge-osc-rate", ["--simulate", "--rate", "240", "-n", "480", "--osc", f"127.0.0.1:{port}", "--osc-rate", "10"])
    check(run.wait(30) == 0, run.err())
    sent = summary(run)["osc"][0]
    check(12 <= sent <= 22, f"{sent} frames sent of 480 at --osc-rate 10")
    groups = osc_frames(dump, sent)
    numbers = [int(g[0][2][0]) for g in groups]
    check(len(numbers) == sent and numbers == sorted(numbers), f"oscdump saw frames {numbers}")


@case
def osc_splits_a_frame_too_large_for_one_datagram_and_drops_nothing():
    dump, port = osc_dump()
    # About 80 KB of OSC per frame (190 bodies and no marker sets: the client keeps 200 definitions,
    # and every body's name comes from them); a modest rate, so that oscdump reads every datagram.
    scene = ["--rigid-bodies", "190", "--marker-sets", "0", "--labeled-markers", "1000", "--skeletons", "1", "--rate", "10"]
    run = bridge("bridge-osc-large", ["--simulate"] + scene + ["-n", "8", "--osc", f"127.0.0.1:{port}"])
    check(run.wait(60) == 0, run.err())
    counts = summary(run)
    check(counts["osc"] == (8, 0), f"osc: {counts['text']}")
    groups = osc_frames(dump, 8)
    check(len(groups) == 8, f"{len(groups)} frames in oscdump's output")
    names, expected = oracle(scene, [int(g[0][2][0]) for g in groups])
    for group in groups:
        frame = expected[int(group[0][2][0])]
        addresses = [g[0] for g in group]
        want = (["/kinlume/frame", "/kinlume/axes"] + ["/kinlume/rigid_body/" + names["rigid_bodies"][str(b["id"])] for b in frame["rigid_bodies"]] +
                [f"/kinlume/labeled_marker/{m['id']}" for m in frame["labeled_markers"]])
        check(addresses[:len(want)] == want, f"frame {group[0][2][0]}: {len(addresses)} messages, {len(want)} expected before the segments")
        skeleton = names["skeletons"]["1"]
        want_segments = [f"/kinlume/skeleton/{skeleton['name']}/{skeleton['segments'][str(g['id'])][len(skeleton['name']) + 1:]}"
                         for g in frame["skeletons"][0]["segments"]]
        check(addresses[len(want):] == want_segments, f"frame {group[0][2][0]}: segments {addresses[len(want):]}")


# --- retimed rates -----------------------------------------------------------

def oracle_at(scene, positions):
    """(names, [frame at each position]): the scene's motion at frame numbers with fractions."""
    text = "".join(f"{p:.9f}\n" for p in positions)
    out = subprocess.run([ORACLE] + scene, input=text, capture_output=True, text=True, check=True, timeout=60).stdout
    lines = out.splitlines()
    return json.loads(lines[0]), [json.loads(line) for line in lines[1:]]


def poses_of(frame):
    """(key, position, orientation) of every rigid body and segment of an oracle frame."""
    out = [(("body", b["id"]), b["position_m"], b["orientation_xyzw"]) for b in frame["rigid_bodies"]]
    for skeleton in frame["skeletons"]:
        out += [(("segment", s["id"]), s["position_m"], s["orientation_xyzw"]) for s in skeleton["segments"]]
    return out


def pose_error(position, orientation, want_position, want_orientation):
    """(metres, largest quaternion component difference, either sign of the quaternion)."""
    distance = math.dist(position, want_position)
    turn = min(max(abs(a - b) for a, b in zip(orientation, want_orientation)),
               max(abs(a + b) for a, b in zip(orientation, want_orientation)))
    return distance, turn


@case
def retime_samples_at_evenly_spaced_times_with_interpolated_poses():
    need_mqtt()
    broker = Broker("broker-retime").start()
    sub = Subscriber(broker.port, ["kinlume/frame", "kinlume/rigid_body/#"])
    dump, osc_port = osc_dump()
    # A 60 Hz stream, sampled below its rate on MQTT (25 Hz: 2.4 frames apart) and above it on OSC
    # (150 Hz: 0.4 frames apart, between every two frames), which dropping frames cannot do.
    scene = ["--rigid-bodies", "3", "--skeletons", "1", "--skeleton-bodies", "3", "--labeled-markers", "4", "--rate", "60"]
    seconds = 4
    run = bridge("bridge-retime", ["--simulate"] + scene + ["-t", str(seconds), "--mqtt", f"127.0.0.1:{broker.port}", "--mqtt-rate", "25",
                                                          "--osc", f"127.0.0.1:{osc_port}", "--osc-rate", "150", "--retime"])
    check(run.wait(60) == 0, run.err())
    counts = summary(run)
    check("mqtt: " in counts["text"] and "retimed at 25 Hz" in counts["text"] and "retimed at 150 Hz" in counts["text"], counts["text"])
    sent = counts["mqtt"][0]
    messages = sub.wait(lambda m: len(frames_of(m, "kinlume")) >= sent > 0, 20, "the retimed frames")
    frames = frames_of(messages, "kinlume")
    # MQTT: sample times on one grid of 40 ms to the nanosecond (llround of k periods), 25 in any second.
    times = [f["sample_monotonic_ns"] for f in frames]
    steps = [b - a for a, b in zip(times, times[1:])]
    check(all(round(d / 40e6) >= 1 and abs(d - round(d / 40e6) * 40_000_000) <= 1 for d in steps), f"sample steps {steps[:20]} ns")
    most = max(sum(1 for b in times if a <= b < a + 1e9) for a in times)
    check(most <= 26 and 0.6 * seconds * 25 <= len(frames) <= seconds * 25 + 1, f"{len(frames)} samples, {most} in one second at 25 Hz")
    # Poses at the samples' times, against the scene's motion at those times.
    positions = [f["sample_frame_number"] for f in frames]
    names, truth = oracle_at(scene, positions + [float(round(p)) for p in positions] + [float(f["frame_number"]) for f in frames])
    at_sample, at_nearest, at_base = truth[:len(frames)], truth[len(frames):2 * len(frames)], truth[2 * len(frames):]
    interpolated = between = moved = 0
    for f, want, nearest, base in zip(frames, at_sample, at_nearest, at_base):
        keys(f"retimed frame {f['frame_number']}", f, "retimed_frame")
        check(f["frame_number"] <= f["sample_frame_number"], f"frame {f['frame_number']} after its sample {f['sample_frame_number']}")
        got = [(("body", b["id"]), b) for b in f["rigid_bodies"]] + [(("segment", s["id"]), s) for k in f["skeletons"] for s in k["segments"]]
        check([k for k, _ in got] == [k for k, _, _ in poses_of(want)], f"bodies {[k for k, _ in got]}")
        farthest = worst = 0
        for (key, body), (_, position, orientation), (_, near_position, _) in zip(got, poses_of(want), poses_of(nearest)):
            check(body["pose_state"] in ("interpolated", "predicted") and body["tracked"], f"{key}: {body['pose_state']}")
            if body["pose_state"] != "interpolated":
                continue
            interpolated += 1
            distance, turn = pose_error(body["position_m"], body["orientation_xyzw"], position, orientation)
            check(distance <= 2e-5 and turn <= 2e-5, f"{key} at frame {f['sample_frame_number']}: {distance * 1000:.3f} mm, {turn:.6f} off")
            farthest = max(farthest, math.dist(body["position_m"], near_position))
            worst = max(worst, distance)
        # Between frames a sample is no frame's pose: it is further from the nearest frame's than from the motion.
        if 0.2 <= f["sample_frame_number"] % 1 <= 0.8:
            between += 1
            moved += farthest > max(20 * worst, 1e-4)
        # The markers are those of the frame at or before the sample.
        check([m["position_m"] for m in f["labeled_markers"]] == [m["position_m"] for m in base["labeled_markers"]], "labeled markers")
    bodies = sum(len(poses_of(w)) for w in at_sample)
    check(interpolated >= 0.8 * bodies, f"{interpolated} of {bodies} poses interpolated")
    check(between >= 0.4 * len(frames) and moved >= 0.9 * between, f"{moved} of {between} samples between frames moved from the nearest frame")
    # Each rigid body's topic carries the same samples.
    for i in (1, 2, 3):
        bodies_topic = payloads(messages, f"kinlume/rigid_body/RigidBody{i}")
        for body in bodies_topic:
            keys(f"RigidBody{i}", body, "retimed_rigid_body_message")
        check([b["sample_monotonic_ns"] for b in bodies_topic] == times, f"RigidBody{i}: not the frames' samples")
    # OSC: /kinlume/frame iif, the frame and the sample's time after it; 0.4 frames from one sample to the next.
    groups = osc_frames(dump, counts["osc"][0])
    check(0.6 * seconds * 150 <= len(groups) == counts["osc"][0], f"{len(groups)} OSC samples, {counts['osc'][0]} sent")
    check(all(g[0][1] == "iif" for g in groups), f"frame message {groups[0][0]}")
    places = [int(g[0][2][0]) + float(g[0][2][2]) for g in groups]
    steps = [b - a for a, b in zip(places, places[1:])]
    on_grid = [d for d in steps if round(d / 0.4) >= 1 and abs(d - round(d / 0.4) * 0.4) <= 0.02]
    check(len(on_grid) >= 0.95 * len(steps), f"OSC steps in frames: {steps[:20]}")
    _, osc_truth = oracle_at(scene, places)
    close = poses = 0
    for group, want in zip(groups, osc_truth):
        sent_poses = [g for g in group if g[0].startswith("/kinlume/rigid_body/") or g[0].startswith("/kinlume/skeleton/")]
        check(len(sent_poses) == len(poses_of(want)), f"{len(sent_poses)} poses in an OSC sample")
        for (address, _, values), (key, position, orientation) in zip(sent_poses, poses_of(want)):
            check(int(values[0]) == key[1], f"{address}: ID {values[0]}")
            distance, turn = pose_error([float(v) for v in values[1:4]], [float(v) for v in values[4:8]], position, orientation)
            # OSC does not say which poses are predicted (a late datagram): those are further off,
            # the interpolated ones are the motion itself (to oscdump's six decimals).
            check(distance <= 5e-3, f"{address} at frame {group[0][2][0]} + {group[0][2][2]}: {distance * 1000:.3f} mm off")
            close += distance <= 2e-5 and turn <= 2e-5
            poses += 1
    check(close >= 0.8 * poses, f"{close} of {poses} OSC poses on the scene's motion")
    sub.close()


@case
def retime_needs_a_rate():
    run = bridge("bridge-retime-alone", ["--simulate", "-n", "10", "--mqtt", "127.0.0.1:1", "--retime"])
    check(run.wait(20) == 2 and "--retime needs --mqtt-rate or --osc-rate" in run.err(), f"{run.p.returncode}: {run.err()[-500:]}")


# --- Foxglove ----------------------------------------------------------------

def foxglove_port(run):
    return int(run.wait_text(r"Foxglove WebSocket on ws://127\.0\.0\.1:(\d+)/", 20, stream="out").group(1))


class RawWebSocket:
    """A client that speaks just enough WebSocket to ask, and then stops reading."""

    def __init__(self, port, headers=None, protocol="foxglove.websocket.v1", rcvbuf=None):
        self.sock = socket.socket()
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(10)
        self.sock.connect(("127.0.0.1", port))
        lines = ["GET / HTTP/1.1", f"Host: 127.0.0.1:{port}", "Upgrade: websocket", "Connection: Upgrade",
                 "Sec-WebSocket-Key: " + base64.b64encode(os.urandom(16)).decode(), "Sec-WebSocket-Version: 13"]
        if protocol:
            lines.append("Sec-WebSocket-Protocol: " + protocol)
        for name, value in (headers or {}).items():
            lines = [l for l in lines if not l.startswith(name + ":")] + [f"{name}: {value}"]
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = self.sock.recv(1)
            if not chunk:
                break
            response += chunk
        self.status = int(response.split(b" ", 2)[1]) if response else 0

    def send_text(self, text):
        data = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81]) + (bytes([0x80 | len(data)]) if len(data) < 126 else bytes([0x80 | 126]) + len(data).to_bytes(2, "big"))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def close(self):
        self.sock.close()


@case
def foxglove_client_receives_the_scene_with_arrival_timestamps():
    need("node")
    check(os.path.isfile(FOXGLOVE_CLIENT), "no Foxglove client at " + FOXGLOVE_CLIENT)
    scene = ["--rigid-bodies", "3", "--skeletons", "1", "--skeleton-bodies", "4", "--rate", "120"]
    run = bridge("bridge-foxglove", ["--simulate"] + scene + ["-t", "60", "--foxglove", "127.0.0.1:0"])
    port = foxglove_port(run)
    client = subprocess.run(["node", FOXGLOVE_CLIENT, f"ws://127.0.0.1:{port}/", "40"], capture_output=True, text=True, timeout=90)
    check(client.returncode == 0, f"client: {client.returncode} {client.stdout[-500:]} {client.stderr[-1000:]}")
    events = [json.loads(line) for line in client.stdout.splitlines()]
    info = next(e["info"] for e in events if e["event"] == "serverInfo")
    check(info["name"] == "kinlume-bridge", f"serverInfo {info}")
    channels = {c["topic"]: c for c in next(e["channels"] for e in events if e["event"] == "advertise")}
    for topic, schema in (("/kinlume/transforms", "foxglove.FrameTransforms"), ("/kinlume/scene", "foxglove.SceneUpdate"),
                          ("/kinlume/frame", "kinlume.Frame")):
        check(channels[topic]["schemaName"] == schema and channels[topic]["encoding"] == "json", f"channel {topic}")
        check(json.loads(channels[topic]["schema"])["type"] == "object", f"{topic}: schema")
    messages = [e for e in events if e["event"] == "message"]
    frames = [(int(m["timestamp"]), json.loads(m["payload"])) for m in messages if m["topic"] == "/kinlume/frame"]
    # The Node client read the arrival exactly, as the message's timestamp.
    check(all(m.get("arrivalUtc") == m["timestamp"] for m in messages if m["topic"] == "/kinlume/frame"), "arrival_utc in JavaScript")
    transforms = [(int(m["timestamp"]), json.loads(m["payload"])) for m in messages if m["topic"] == "/kinlume/transforms"]
    scenes = [json.loads(m["payload"]) for m in messages if m["topic"] == "/kinlume/scene"]
    check(len(frames) == 40 and len(transforms) >= 30 and len(scenes) >= 30, f"{len(frames)} frames, {len(transforms)} transforms")
    # The message time is the frame's arrival.
    arrival = {}
    for stamp, frame in frames:
        keys(f"/kinlume/frame {frame['frame_number']}", frame, "frame")
        check(frame["axes"] == "z_up_right_handed", f"/kinlume/frame in the axes {frame['axes']}")
        check(stamp == frame["arrival_utc_ns"], f"timestamp {stamp}, arrival_utc_ns {frame['arrival_utc_ns']}")
        arrival[stamp] = frame["frame_number"]
    names, expected = oracle(scene, sorted(set(arrival.values())))
    compared = 0
    for stamp, message in transforms:
        if stamp not in arrival:
            continue
        want = expected[arrival[stamp]]
        poses = [(names["rigid_bodies"][str(b["id"])], b) for b in want["rigid_bodies"]]
        poses += [(names["skeletons"]["1"]["segments"][str(s["id"])], s) for s in want["skeletons"][0]["segments"]]
        got = message["transforms"]
        check(len(got) == len(poses), f"{len(got)} transforms, expected {len(poses)}")
        for t, (name, pose) in zip(got, poses):
            check(t["parent_frame_id"] == "world" and t["child_frame_id"] == name, f"transform {t['child_frame_id']}")
            # In the Z-up world; the turn is a permutation, so the floats are exact.
            position, rotation = pose_in(TO_Z_UP, pose)
            check([t["translation"][k] for k in "xyz"] == position, f"{name}: translation")
            check([t["rotation"][k] for k in "xyzw"] == rotation, f"{name}: rotation")
            check(t["timestamp"]["sec"] * 10**9 + t["timestamp"]["nsec"] == stamp, f"{name}: timestamp")
        # Composed from world (each transform's parent), the scene stands
        # upright: bodies above the floor, every bone from its parent
        # segment pointing up.
        world = {t["child_frame_id"]: [t["translation"][k] for k in "xyz"] for t in got}
        check(all(p[2] > 0.5 for p in world.values()), f"a body below 0.5 m in the Z-up world: {world}")
        chain = [names["skeletons"]["1"]["segments"][str(s["id"])] for s in want["skeletons"][0]["segments"]]
        for parent, child in zip(chain, chain[1:]):
            bone = [c - p for c, p in zip(world[child], world[parent])]
            check(bone[2] > 0.5 * sum(v * v for v in bone) ** 0.5, f"the bone {parent} -> {child} points {bone}, not up")
        compared += 1
    check(compared >= 30, f"only {compared} transform messages matched a frame")
    spheres = sum(len(e["spheres"]) for e in scenes[0]["entities"])
    lines = [e for e in scenes[0]["entities"] if e["lines"]]
    check(spheres > 0 and len(lines) == 1 and len(lines[0]["lines"][0]["points"]) == 2 * 3, f"scene {spheres} spheres, {len(lines)} skeletons")
    unsubscribed = next(e for e in events if e["event"] == "unsubscribed")
    check(unsubscribed["lateTransforms"] == 0, f"{unsubscribed['lateTransforms']} transforms after unsubscribing")
    run.p.send_signal(signal.SIGINT)
    check(run.wait(30) == 130, "exit after Ctrl-C")
    counts = summary(run)
    check(counts.get("clients") == 1 and counts["foxglove"][0] >= 40, f"foxglove: {counts['text']}")


@case
def foxglove_without_a_client_says_0_clients():
    run = bridge("bridge-foxglove-alone", ["--simulate", "-n", "120", "--foxglove", "127.0.0.1:0"])
    check(run.wait(30) == 0, run.err())
    counts = summary(run)
    check(counts.get("clients") == 0 and "foxglove" not in counts, f"foxglove: {counts['text']}")


@case
def foxglove_refuses_foreign_origins_hosts_and_too_many_clients():
    run = bridge("bridge-foxglove-policy", ["--simulate", "-t", "60", "--foxglove", "127.0.0.1:0"])
    port = foxglove_port(run)
    table = [
        ({}, "foxglove.websocket.v1", 101),
        ({"Origin": f"http://127.0.0.1:{port}"}, "foxglove.websocket.v1", 101),
        ({"Origin": "https://evil.example"}, "foxglove.websocket.v1", 403),
        ({"Origin": "null"}, "foxglove.websocket.v1", 403),
        ({"Host": f"rebound.example:{port}"}, "foxglove.websocket.v1", 403),
        ({"Host": "127.0.0.1:1"}, "foxglove.websocket.v1", 403),
        ({}, None, 400),
        ({}, "something.else", 400),
    ]
    for headers, protocol, status in table:
        ws = RawWebSocket(port, headers, protocol)
        check(ws.status == status, f"{headers} {protocol}: status {ws.status}, expected {status}")
        ws.close()
    held = [RawWebSocket(port) for _ in range(16)]
    check(all(ws.status == 101 for ws in held), "16 clients")
    extra = RawWebSocket(port)
    check(extra.status == 503, f"the 17th client: status {extra.status}")
    for ws in held + [extra]:
        ws.close()
    # A place frees as a client leaves.
    for _ in deadline_loop(10, "a free place after the clients left"):
        ws = RawWebSocket(port)
        ws.close()
        if ws.status == 101:
            break
    run.p.send_signal(signal.SIGINT)
    run.wait(30)


# --- names -------------------------------------------------------------------

@case
def names_that_collide_get_a_topic_an_address_and_a_transform_frame_each():
    need_mqtt()
    need("node")
    broker = Broker("broker-names").start()
    sub = Subscriber(broker.port, ["kinlume/rigid_body/#"])
    dump, osc_port = osc_dump()
    # ID, name, MQTT level, OSC part, Foxglove child frame. The first of two bodies of one name
    # keeps it; a suffix never takes another body's name; "world" is the transforms' root.
    table = [
        (1, "Arm", "Arm", "Arm", "Arm"),
        (2, "Arm", "Arm_2_2", "Arm_2_2", "Arm_0_2"),
        (3, "Arm_2", "Arm_2", "Arm_2", "Arm_2"),
        (4, "Arm_1", "Arm_1", "Arm_1", "Arm_1"),
        (5, "world", "world", "world", "world_0_5"),
        (6, "a/b", "a_b", "a_b", "a/b"),
        (7, "a_b", "a_b_7", "a_b_7", "a_b"),
        (8, "L*", "L*", "L_", "L*"),
        (9, "L_", "L_", "L__9", "L_"),
    ]
    scene = ["--rigid-bodies", str(len(table)), "--rigid-body-names", ",".join(row[1] for row in table), "--skeletons", "0",
             "--labeled-markers", "0"]
    _, sim_port = simulator("sim-names", scene)
    run = bridge("bridge-names", ["-u", "-p", str(sim_port), "-t", "60", "--mqtt", f"127.0.0.1:{broker.port}",
                                  "--osc", f"127.0.0.1:{osc_port}", "--foxglove", "127.0.0.1:0"])
    port = foxglove_port(run)
    client = subprocess.run(["node", FOXGLOVE_CLIENT, f"ws://127.0.0.1:{port}/", "10"], capture_output=True, text=True, timeout=90)
    check(client.returncode == 0, f"client: {client.returncode} {client.stderr[-1000:]}")
    messages = sub.wait(lambda m: len(m) >= 10 * len(table), 20, "the bodies' messages")
    run.p.send_signal(signal.SIGINT)
    check(run.wait(30) == 130, f"exit status {run.p.returncode}")
    ids_on = {}
    for topic, payload, _ in messages:
        ids_on.setdefault(topic, set()).add(json.loads(payload)["id"])
    check(ids_on == {f"kinlume/rigid_body/{row[2]}": {row[0]} for row in table}, f"MQTT: {ids_on}")
    groups = osc_frames(dump, summary(run)["osc"][0])
    check(groups, "no OSC frames")
    for group in groups:
        got = {address: int(values[0]) for address, _, values in group if address.startswith("/kinlume/rigid_body/")}
        check(got == {f"/kinlume/rigid_body/{row[3]}": row[0] for row in table}, f"OSC: {got}")
    events = [json.loads(line) for line in client.stdout.splitlines()]
    transforms = [json.loads(e["payload"]) for e in events if e["event"] == "message" and e["topic"] == "/kinlume/transforms"]
    check(transforms, "no transforms")
    for message in transforms:
        got = [t["child_frame_id"] for t in message["transforms"]]
        check(got == [row[4] for row in table], f"Foxglove: {got}")
    sub.close()


# --- stalled subscribers -----------------------------------------------------

@case
def stalled_subscribers_cost_frames_at_their_queues_only():
    need_mqtt()
    broker = Broker("broker-stall").start()
    sub = Subscriber(broker.port, ["kinlume/frame"])
    # A modest rate: a loaded two-core machine must still receive every datagram.
    scene = ["--rigid-bodies", "30", "--rate", "200"]
    run = bridge("bridge-stall", ["--simulate"] + scene + ["-n", "1500", "--mqtt", f"127.0.0.1:{broker.port}",
                                                          "--foxglove", "127.0.0.1:0"])
    port = foxglove_port(run)
    # A Foxglove client that subscribes to everything and never reads.
    stalled = RawWebSocket(port, rcvbuf=4096)
    check(stalled.status == 101, "the stalled client's upgrade")
    stalled.send_text(json.dumps({"op": "subscribe", "subscriptions": [{"id": i, "channelId": i} for i in (1, 2, 3)]}))
    sub.wait(lambda m: len(m) >= 10, 20, "the first frames")
    # A broker that stops reading.
    broker.kill(signal.SIGSTOP)
    try:
        run.wait_text(r"mqtt: \d+ frames dropped in the last second", 30)
        check(run.wait(60) == 0, run.err())
    finally:
        broker.kill(signal.SIGCONT)
    counts = summary(run)
    # The client saw every frame, as without the stalls.
    check(counts["frames"] == 1500 and counts["missed"] == 0, f"the client saw {counts}")
    check(counts["mqtt"][1] > 0 and sum(counts["mqtt"]) == 1500, f"mqtt counts {counts['mqtt']}")
    check(counts["unread"] > 0, f"foxglove: {counts.get('unread')} messages dropped for the stalled client")
    stalled.close()
    sub.close()


def main():
    passed = failed = 0
    only = sys.argv[1:]
    for function in CASES:
        if only and function.__name__ not in only:
            continue
        started = time.monotonic()
        try:
            function()
            passed += 1
            print(f"PASS {function.__name__} ({time.monotonic() - started:.1f} s)", flush=True)
        except Skip as why:
            print(f"SKIP {function.__name__}: {why}", flush=True)
        except Exception:
            failed += 1
            print(f"FAIL {function.__name__}\n{traceback.format_exc()}", flush=True)
        finally:
            for process in RUNNING:
                if process.p.poll() is None:
                    try:
                        process.p.send_signal(signal.SIGCONT)
                    except ProcessLookupError:
                        pass
                process.stop()
            RUNNING.clear()
    shutil.rmtree(WORK, ignore_errors=True) if failed == 0 else print("logs kept in " + WORK)
    print(f"bridge: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
