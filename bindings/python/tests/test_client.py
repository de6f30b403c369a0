"""Behaviour of kinlume.Client: waiting, interrupting, closing, garbage
collection, the frame queue, callbacks, logging, requests and errors."""

import asyncio
import ctypes
import gc
import logging
import math
import os
import re
import signal
import socket
import threading
import time
import weakref

import numpy as np
import pytest

import kinlume
from conftest import SCENE, assert_frame_matches, free_udp_port, version_content, wait_until
import kinlume_testing


@pytest.fixture
def silent_server():
    """A bound UDP port that never answers."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        yield s.getsockname()[1]


@pytest.fixture
def sigint_raises():
    """SIGINT raises KeyboardInterrupt for the test's duration. A shell without
    job control starts its background commands with SIGINT ignored, and Python
    then keeps it ignored: a test run started that way (`bash scripts/test.sh &`)
    never saw the signal, and waited for its timeout."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def thread_count():
    return len(os.listdir("/proc/self/task"))


def test_waiting_releases_the_interpreter(silent_server):
    """Another Python thread runs while one waits for frames, and its close() ends the wait."""
    client = kinlume.Client(unicast=True, command_port=silent_server)
    progress = []

    def worker():
        total = 0
        for i in range(200_000):  # needs the interpreter lock throughout
            total += i
        progress.append(total)
        client.close()

    thread = threading.Thread(target=worker)
    started = time.monotonic()
    thread.start()
    frames = list(client.frames(timeout=20.0))  # ends by close(), not by the timeout
    thread.join()
    assert frames == [] and progress == [sum(range(200_000))]
    assert time.monotonic() - started < 15.0


def _iterate_for_30_s(client):
    for _ in client.frames(timeout=30.0):
        pass


def _command_of_many_tries(client):
    client.command("FrameRate", tries=1 << 20, timeout=0.02)  # 5.8 hours of tries


@pytest.mark.parametrize("blocking", [_iterate_for_30_s, _command_of_many_tries])
def test_keyboard_interrupt_ends_a_blocking_call(silent_server, sigint_raises, blocking):
    with kinlume.Client(unicast=True, command_port=silent_server) as client:
        timer = threading.Timer(0.2, lambda: signal.pthread_kill(threading.main_thread().ident, signal.SIGINT))
        started = time.monotonic()
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            blocking(client)
        timer.join()
        # Well before the timeout: the waits are sliced and let the signal handler run.
        assert time.monotonic() - started < 10.0
        assert not client.closed
        with pytest.raises(kinlume.TimeoutError):
            client.command("FrameRate", tries=3, timeout=0.02)  # the client still works


def test_silent_server_raises_timeout(silent_server):
    with kinlume.Client(unicast=True, command_port=silent_server) as client:
        with pytest.raises(TimeoutError) as caught:
            next(client.frames(timeout=0.2))
        assert isinstance(caught.value, kinlume.TimeoutError) and caught.value.code == 3
        with pytest.raises(TimeoutError):
            client.command("FrameRate", tries=2, timeout=0.02)
        with pytest.raises(kinlume.TimeoutError):
            client.models()
        assert client.poll() is None
        assert client.server.host_present is False
        with pytest.raises(TimeoutError):
            client.wait_for_server(0.1)

        async def silent_stream():
            async for _ in client.stream(timeout=0.2):
                pass
        with pytest.raises(TimeoutError):
            asyncio.run(silent_stream())


def test_close_from_inside_the_callback(simulator):
    sim = simulator(**SCENE)
    client = kinlume.Client(unicast=True, command_port=sim.command_port)
    calls = []
    closed = threading.Event()

    def on_frame(frame):
        calls.append(frame.frame_number)
        client.close()
        closed.set()

    client.on_frame(on_frame)
    assert closed.wait(10)
    assert client.closed
    sent = sim.frames_sent
    wait_until(lambda: sim.frames_sent >= sent + 10, what="the simulator to stream on")
    assert len(calls) == 1
    assert list(client.frames(timeout=1.0)) == []  # a closed client's iteration ends at once
    with pytest.raises(kinlume.ClosedError):
        client.command("FrameRate")
    client.close()


def test_close_ends_iteration_and_stream_in_other_threads(simulator):
    sim = simulator(**SCENE)
    with kinlume.Client(unicast=True, command_port=sim.command_port) as client:
        counted = []

        async def consume():
            async for _ in client.stream():
                counted.append(1)
                if len(counted) == 3:
                    threading.Thread(target=client.close).start()
        asyncio.run(asyncio.wait_for(consume(), 20))
        assert len(counted) >= 3 and client.closed


@pytest.mark.parametrize("cycle", [False, True], ids=["plain", "callback-cycle"])
def test_garbage_collection_stops_a_running_client(simulator, cycle):
    sim = simulator(**SCENE)
    baseline = thread_count()
    client = kinlume.Client(unicast=True, command_port=sim.command_port)
    seen = []
    if cycle:
        client.on_frame(lambda frame: seen.append(client.received))  # the callback refers to its client
    else:
        client.on_frame(lambda frame: seen.append(frame.frame_number))
    wait_until(lambda: len(seen) >= 3, what="frames")
    assert thread_count() > baseline
    ref = weakref.ref(client)
    del client
    gc.collect()
    assert ref() is None
    wait_until(lambda: thread_count() <= baseline, what="the listener threads to end")
    count = len(seen)
    sent = sim.frames_sent
    wait_until(lambda: sim.frames_sent >= sent + 10, what="the simulator to stream on")
    assert len(seen) == count


def test_queue_drops_the_oldest_frames_and_counts_them(simulator):
    sim = simulator(frames=400, **dict(SCENE, rate=1000))
    with kinlume.Client(unicast=True, command_port=sim.command_port, queue_size=4) as client:
        numbers = []
        client.on_frame(lambda frame: numbers.append(frame.frame_number))
        assert sim.wait_finished(20)
        # The reply comes after every frame sent before it, on the same socket.
        assert client.command("Ping", tries=5, timeout=0.5) == b"Pong"
        received = client.received
        assert len(numbers) >= 4
        assert client.dropped == received - 4
        queued = [next(client.frames(timeout=1.0)).frame_number for _ in range(4)]
        assert queued == numbers[-4:]
        with pytest.raises(TimeoutError):
            next(client.frames(timeout=0.05))


def test_callback_exception_is_logged_and_the_stream_goes_on(simulator, caplog):
    sim = simulator(**SCENE)
    calls = []

    def on_frame(frame):
        calls.append(frame)
        if len(calls) == 1:
            raise RuntimeError("callback failure")

    with caplog.at_level(logging.ERROR, logger="kinlume"):
        with kinlume.Client(unicast=True, command_port=sim.command_port) as client:
            client.on_frame(on_frame)
            wait_until(lambda: len(calls) >= 4, what="more frames after the exception")
    failures = [r for r in caplog.records if r.name == "kinlume" and r.exc_info]
    assert len(failures) == 1 and "callback failure" in str(failures[0].exc_info[1])


def test_library_log_goes_to_logging_with_levels(simulator, caplog):
    sim = simulator(**SCENE)
    with caplog.at_level(logging.DEBUG, logger="kinlume"):
        with kinlume.Client(unicast=True, command_port=sim.command_port) as client:
            client.wait_for_server(5.0)
            client.command("FrameRate")
        with pytest.raises(kinlume.ConnectionError):
            kinlume.Client(unicast=True, server="no.such.address")
    records = {(r.levelno, r.getMessage()) for r in caplog.records if r.name == "kinlume"}
    assert (logging.INFO, "[Client] Initializing command listener.") in records
    assert (logging.DEBUG, "[Client] Requesting: FrameRate") in records
    assert (logging.ERROR, '[Client] Unable to convert "no.such.address" to IP Address for Host') in records


def test_failed_start_raises_with_the_library_message_and_code():
    with pytest.raises(kinlume.ConnectionError) as caught:
        kinlume.Client(unicast=True, server="no.such.address")
    assert caught.value.code == 3
    assert "Unable to convert" in str(caught.value)
    assert isinstance(caught.value, ConnectionError) and isinstance(caught.value, kinlume.Error)
    with pytest.raises(kinlume.ConnectionError, match="Unable to find NIC"):
        kinlume.Client(unicast=True, local="not-an-interface")


@pytest.mark.parametrize("kwargs, error", [
    (dict(server=5), TypeError),
    (dict(server=""), ValueError),
    (dict(server="1.2.3.4\0"), ValueError),
    (dict(local="x" * 300), ValueError),
    (dict(unicast="yes"), TypeError),
    (dict(command_port=0), ValueError),
    (dict(command_port=70000), ValueError),
    (dict(command_port="1510"), TypeError),
    (dict(data_port=True), TypeError),
    (dict(queue_size=-1), ValueError),
])
def test_bad_client_arguments(kwargs, error):
    with pytest.raises(error):
        kinlume.Client(**kwargs)


def test_bad_call_arguments(silent_server):
    with kinlume.Client(unicast=True, command_port=silent_server) as client:
        for call, error in [(lambda: client.frames(timeout=0), ValueError),
                            (lambda: client.frames(timeout="1"), TypeError),
                            (lambda: client.command(b"FrameRate"), TypeError),
                            (lambda: client.command("a\0b"), ValueError),
                            (lambda: client.command("FrameRate", tries=0), ValueError),
                            (lambda: client.on_frame(42), TypeError)]:
            with pytest.raises(error):
                call()
    with kinlume.Client(unicast=True, command_port=silent_server, queue_size=0) as client:
        with pytest.raises(ValueError):
            client.frames()


def test_texts_up_to_the_longest_datagram_are_sent_and_longer_ones_refused(simulator):
    sim = simulator(protocol="2.5", **SCENE)
    longest = "t" * kinlume.MAX_MESSAGE_LENGTH
    with kinlume.Client(unicast=True, command_port=sim.command_port) as client:
        client.wait_for_server(5.0)
        # The simulator refuses what it does not know: the longest request arrived.
        with pytest.raises(kinlume.RequestError) as caught:
            client.command(longest, tries=3, timeout=1.0)
        assert caught.value.code == 4
        client.send_message(longest)
        for text in (longest + "t", "é" * (kinlume.MAX_MESSAGE_LENGTH // 2 + 1), "t" * 200000):
            with pytest.raises(ValueError, match=f"longer than {kinlume.MAX_MESSAGE_LENGTH} bytes"):
                client.command(text)
            with pytest.raises(ValueError, match=f"longer than {kinlume.MAX_MESSAGE_LENGTH} bytes"):
                client.send_message(text)


def _c_result_text():
    """kinlume_result_text of the shared C library in the build, or None in a
    build without one."""
    build = os.environ.get("KINLUME_BUILD_DIR", "")
    for name in ("libkinlume.so", "libkinlume.dylib"):
        path = os.path.join(build, name)
        if build and os.path.exists(path):
            function = ctypes.CDLL(path).kinlume_result_text
            function.restype, function.argtypes = ctypes.c_char_p, [ctypes.c_int]
            return lambda code: function(code).decode()
    return None


def test_result_texts_are_the_c_interfaces_and_end_every_error():
    c_text = _c_result_text()
    codes = [-3, -2, -1, 0, 1, 2, 3, 4, 5, 100, -(1 << 31), (1 << 31) - 1]
    texts = {code: kinlume.result_text(code) for code in codes}
    assert all(texts.values())
    assert len({texts[code] for code in (0, 1, 3, 4, -1, -2)}) == 6
    if c_text is not None:
        assert texts == {code: c_text(code) for code in codes}
    for code in codes:
        if code != 0:
            assert str(kinlume.Error("it failed", code)) == f"it failed: result {code} ({texts[code]})"
    assert str(kinlume.Error("no code")) == "no code"
    if c_text is None:
        pytest.skip("no shared C library in KINLUME_BUILD_DIR to compare with (static build)")


@pytest.mark.parametrize("protocol", ["1.0", "2.5"])
def test_commands_and_server(simulator, protocol):
    sim = simulator(protocol=protocol, **SCENE)
    with kinlume.Client(unicast=True, command_port=sim.command_port) as client:
        info = client.wait_for_server(5.0)
        major, minor = (int(p) for p in protocol.split("."))
        assert info.name == "kinlume-sim" and info.protocol_version == (major, minor, 0, 0)
        assert info.address == "127.0.0.1" and info.version == kinlume.library_version[:3] + (0,)
        assert client.command("FrameRate") == str(SCENE["rate"]).encode()
        assert client.command("ProtocolVersion") == f"{major}.{minor}.0.0".encode()
        assert client.command("Ping", tries=3, timeout=0.1) == b"Pong"
        with pytest.raises(kinlume.RequestError) as caught:
            client.command("NoSuchCommand")
        assert caught.value.code == 4 and "NoSuchCommand" in str(caught.value)
        assert str(caught.value).endswith(f": result 4 ({kinlume.result_text(4)})")
        client.send_message("hello")


@pytest.mark.parametrize("protocol", ["1.0", "2.0", "3.0"])
def test_models_describe_the_scene(simulator, protocol):
    sim = simulator(protocol=protocol, **SCENE)
    with kinlume.Client(unicast=True, command_port=sim.command_port) as client:
        models = client.models()
    sets = [m for m in models if isinstance(m, kinlume.MarkerSetModel)]
    bodies = [m for m in models if isinstance(m, kinlume.RigidBodyModel)]
    skeletons = [m for m in models if isinstance(m, kinlume.SkeletonModel)]
    frame = kinlume_testing.scene_frame(0, **SCENE)
    assert [(s.name, len(s.marker_names)) for s in sets] == [(n, len(m)) for n, m in frame["marker_sets"]]
    assert sets[0].marker_names == [f"{sets[0].name}_{i + 1}" for i in range(SCENE["markers_per_body"])]
    named = version_content(protocol)["rigid_body_names"]
    assert [(b.name, b.id, b.parent_id) for b in bodies] == [
        (f"RigidBody{i + 1}" if named else "", i + 1, -1) for i in range(SCENE["rigid_bodies"])]
    assert [s.name for s in skeletons] == [f"Skeleton{k + 1}" for k in range(SCENE["skeletons"])]
    segments = skeletons[0].rigid_bodies
    assert [b.id for b in segments] == [b["id"] for b in frame["skeletons"][0][1]]
    assert segments[1].parent_id == segments[0].id
    assert segments[1].offset_m == pytest.approx((0.0, 0.25, 0.0))


def test_invalid_utf8_names_are_replaced_not_raised():
    """A server's bytes are never trusted: bad UTF-8 in names arrives replaced."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as command, \
            socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as stream:
        command.bind(("127.0.0.1", 0))
        stream.bind(("127.0.0.1", 0))
        command.settimeout(10)
        with kinlume.Client(unicast=True, command_port=command.getsockname()[1]) as client:
            _, address = command.recvfrom(1024)  # the ping
            command.sendto(kinlume_testing.ping_reply_packet("fake\xff"), address)
            stream.sendto(kinlume_testing.named_sets_packet([b"good", b"bad\xff\xfename", b"\xc3\xa9t\xc3\xa9"], 7), address)
            frame = next(client.frames(timeout=5.0))
            assert list(frame.marker_sets) == ["good", "bad\ufffd\ufffdname", "\u00e9t\u00e9"]
            assert np.array_equal(frame.marker_sets["good"], [[1, 2, 3]])
            assert frame.frame_number == 7


def test_several_clients_share_one_simulator(simulator):
    sim = simulator(**SCENE)
    with kinlume.Client(unicast=True, command_port=sim.command_port) as a, kinlume.Client(unicast=True, command_port=sim.command_port) as b:
        fa, fb = next(a.frames(timeout=5.0)), next(b.frames(timeout=5.0))
        assert_frame_matches(fa, SCENE, "2.5")
        assert_frame_matches(fb, SCENE, "2.5")
        wait_until(lambda: sim.clients == 2, what="both clients")


def test_simulator_arguments():
    with pytest.raises(ValueError, match="protocol"):
        kinlume.Simulator(unicast=True, protocol="9.9")
    with pytest.raises(ValueError):
        kinlume.Simulator(unicast=True, rigid_bodies=5000)
    with pytest.raises(TypeError):
        kinlume.Simulator(unicast=True, rigid_bodies=2, colour="red")
    with kinlume.Simulator(unicast=True, protocol="3.0", rate=50) as sim:
        assert sim.protocol == "3.0" and sim.command_port > 0 and sim.scene["rate"] == 50


@pytest.mark.parametrize("ending", ["exit", "exception", "callback-swapped"])
def test_interpreter_exits_with_running_clients(ending):
    """Clients and simulators left running, with busy callbacks and a
    blocked iterator in another thread, do not hold up the interpreter's exit."""
    import subprocess
    import sys
    code = f"""
import threading, kinlume
sim = kinlume.Simulator(unicast=True, rate=1000)
client = kinlume.Client(unicast=True, command_port=sim.command_port)
other = kinlume.Client(unicast=True, command_port=sim.command_port)
busy = threading.Event()
def on_frame(frame):
    busy.set()
    sum(range(2000))  # holds the interpreter lock for a while
client.on_frame(on_frame)
threading.Thread(target=lambda: [f for f in other.frames(timeout=None)], daemon=True).start()
busy.wait(10)
ending = {ending!r}
if ending == "exception":
    raise SystemExit(3)
if ending == "callback-swapped":
    threading.Thread(target=lambda: client.on_frame(lambda f: None)).start()
print("done")
"""
    env = dict(os.environ)
    build = env.get("KINLUME_BUILD_DIR")
    if build:
        env["PYTHONPATH"] = os.path.join(build, "bindings", "python")
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == (3 if ending == "exception" else 0), result.stderr
    assert "Fatal" not in result.stderr and "Traceback" not in result.stderr, result.stderr


def test_last_reference_dropped_inside_the_callback(simulator):
    """The client's last reference goes away on the listener thread, inside its own callback."""
    sim = simulator(**SCENE)
    baseline = thread_count()
    holder = [kinlume.Client(unicast=True, command_port=sim.command_port)]
    finished = threading.Event()

    def on_frame(frame):
        if holder:
            client = holder.pop()
            client.close()
            del client
            finished.set()

    holder[0].on_frame(on_frame)
    assert finished.wait(10)
    gc.collect()
    wait_until(lambda: thread_count() <= baseline, what="the listener threads to end")


@pytest.mark.parametrize("group", ["1.2.3.4", "not-a-group"])
def test_multicast_group_that_cannot_be_joined_fails_the_start(silent_server, group):
    with pytest.raises(kinlume.ConnectionError, match="Unable to initialize multicast socket reader") as caught:
        kinlume.Client(unicast=False, command_port=silent_server, multicast_group=group)
    assert caught.value.code == 3


def test_one_default_connection_type_multicast():
    import inspect
    assert inspect.signature(kinlume.Client).parameters["unicast"].default is False
    # A data port of its own: its stream reaches no other test's multicast client.
    with kinlume.Simulator(data_port=free_udp_port()) as sim:
        assert sim.unicast is False


def test_wrong_connection_type_gets_the_tools_hint(simulator):
    sim = simulator(unicast=True, **SCENE)
    # A multicast client on a data port of its own: no other test's stream reaches it.
    with kinlume.Client(unicast=False, command_port=sim.command_port, data_port=free_udp_port()) as client:
        with pytest.raises(kinlume.TimeoutError, match="streams by unicast .* use unicast=True"):
            next(client.frames(timeout=0.3))

        async def one():
            async for _ in client.stream(timeout=0.3):
                pass
        with pytest.raises(kinlume.TimeoutError, match="use unicast=True"):
            asyncio.run(one())


@pytest.mark.multicast
def test_unicast_client_of_a_multicast_stream_gets_the_tools_hint(simulator):
    port = free_udp_port()
    sim = simulator(unicast=False, data_port=port, **SCENE)
    with kinlume.Client(unicast=True, command_port=sim.command_port, data_port=port) as client:
        group = re.escape(kinlume.DEFAULT_MULTICAST_GROUP)
        expected = rf"streams by multicast \(to {group}:{port}\), not to this unicast client: use unicast=False"
        with pytest.raises(kinlume.TimeoutError, match=expected):
            next(client.frames(timeout=0.3))


def test_timeout_without_any_server_has_no_hint(silent_server):
    with kinlume.Client(unicast=False, command_port=silent_server, data_port=free_udp_port()) as client:
        with pytest.raises(kinlume.TimeoutError) as caught:
            next(client.frames(timeout=0.2))
        assert str(caught.value) == f"no frame within 0.2 s: result 3 ({kinlume.result_text(3)})"
        with pytest.raises(kinlume.TimeoutError, match=f"^no server answered at 127.0.0.1:{silent_server} within"):
            client.wait_for_server(0.1)


def test_nan_and_infinite_timeouts_are_rejected(silent_server):
    nan = float("nan")
    with kinlume.Client(unicast=True, command_port=silent_server) as client:
        for call in [lambda: client.command("FrameRate", timeout=nan), lambda: client.command("x", timeout=math.inf),
                     lambda: client.frames(timeout=nan), lambda: client.wait_for_server(nan),
                     lambda: client._connection.next_frame(nan), lambda: client._connection.frames(nan)]:
            with pytest.raises(ValueError):
                call()


def test_starting_the_private_connection_twice_is_refused(simulator):
    sim = simulator(**dict(SCENE, rate=1000))
    with kinlume.Client(unicast=True, command_port=sim.command_port) as client:
        calls = []
        client.on_frame(lambda frame: calls.append(frame.frame_number))
        wait_until(lambda: len(calls) > 5, what="frames through the callback")
        with pytest.raises(kinlume.ConnectionError, match="already started"):
            client._connection.start()
        count = len(calls)
        wait_until(lambda: len(calls) > count, what="frames after the refused start")
    with pytest.raises(kinlume.ConnectionError, match="closed"):
        client._connection.start()


def test_quat_to_euler_survives_a_concurrent_resize():
    # The caller's array is freed under the conversion by another thread;
    # run in a child, where a crash is a failure rather than the end of the suite.
    code = """
import threading, numpy as np, kinlume
for round in range(5):
    q = np.zeros((1 << 22, 4), np.float32)  # owns its data, so it can be resized
    q[:, 3] = 1.0
    box = [q]
    del q
    go = threading.Event()
    def shrink():
        go.wait()  # set just before the call: the resize runs once the conversion lets go of the GIL
        box[0].resize((1, 4), refcheck=False)
    t = threading.Thread(target=shrink)
    t.start()
    go.set()
    angles = kinlume.quat_to_euler(box[0])
    t.join()
    assert angles.shape == (1 << 22, 3) and np.all(np.isfinite(angles))
print("ok")
"""
    env = dict(os.environ)
    build = env.get("KINLUME_BUILD_DIR")
    if build:
        env["PYTHONPATH"] = os.path.join(build, "bindings", "python") + os.pathsep + env.get("PYTHONPATH", "")
    import subprocess, sys
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0 and result.stdout.strip() == "ok", (result.returncode, result.stderr[-2000:])


def test_rigid_bodies_by_id_and_by_name(simulator):
    sim = simulator(**SCENE)
    with kinlume.Client(unicast=True, command_port=sim.command_port) as client:
        client.wait_for_server(5.0)
        before = next(client.frames(timeout=5.0))
        with pytest.raises(KeyError, match="models"):
            before.rigid_bodies.by_name("anything")
        models = [m for m in client.models() if isinstance(m, kinlume.RigidBodyModel)]
        assert models
        frame = next(client.frames(timeout=5.0))
        bodies = frame.rigid_bodies
        for model in models:
            body = bodies.by_name(model.name)
            assert body.id == model.id
            assert np.array_equal(body.position_m, bodies.by_id(model.id).position_m)
            index = bodies.ids.tolist().index(model.id)
            assert np.array_equal(body.position_m, bodies.positions_m[index])
        with pytest.raises(KeyError):
            bodies.by_id(-12345)
        with pytest.raises(KeyError, match="no rigid body named"):
            bodies.by_name("no such body")


def test_latency_is_documented_in_milliseconds():
    assert "milliseconds" in kinlume.Frame.latency_ms.__doc__
