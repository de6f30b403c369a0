"""1,000 client lifecycles leave no file descriptor, thread or memory behind."""

import gc
import os
import threading

import kinlume
from conftest import SCENE, wait_until

WORKERS = 4


def fds():
    return len(os.listdir("/proc/self/fd"))


def threads():
    return len(os.listdir("/proc/self/task"))


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def lifecycle(port, i):
    client = kinlume.Client(unicast=True, command_port=port, queue_size=8)
    if i % 2:
        client.on_frame(lambda frame: frame.rigid_bodies.positions_m)
    try:
        frame = next(client.frames(timeout=10.0))
    except TimeoutError as e:
        raise AssertionError(f"lifecycle {i}: no frame; {client.received} received, server {client.server}") from e
    assert frame.rigid_bodies.positions_m.shape == (SCENE["rigid_bodies"], 3)
    if i % 3:
        client.close()
    del client, frame  # the others end by garbage collection


def run(ports, count):
    errors = []

    def worker(first):
        try:
            for i in range(first, count, WORKERS):
                lifecycle(ports[first], i)
        except BaseException as e:  # reported by the main thread
            errors.append(e)

    pool = [threading.Thread(target=worker, args=(w,)) for w in range(WORKERS)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    gc.collect()
    assert not errors, errors[0]


def test_thousand_lifecycles_leave_nothing_behind(simulator):
    # One simulator per worker: a simulator that meets a new client on the
    # port of a recently closed one keeps it in the old one's place in its
    # list of 64, which concurrent newcomers soon push out.
    ports = [simulator(**dict(SCENE, rate=200)).command_port for _ in range(WORKERS)]
    run(ports, 100)  # warm-up: allocator pools, lazy imports
    wait_until(lambda: threads() <= threading.active_count() + 2 * WORKERS, what="warm-up threads to end")
    base_fds, base_threads, base_rss = fds(), threads(), rss_bytes()
    run(ports, 1000)
    wait_until(lambda: threads() <= base_threads, timeout=30, what="every client thread to end")
    assert fds() == base_fds
    growth = rss_bytes() - base_rss
    # A client holds two frame records of 145 KiB: leaking even a small part
    # of each of 1,000 clients would show far above this.
    assert growth < 8 * 1024 * 1024, f"resident memory grew by {growth / 1e6:.1f} MB"
