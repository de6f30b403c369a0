"""Reads a kinlume-stream CSV recording back as analysis code would.

usage: check_recording.py RUN.csv [--window START_NS END_NS] [--json LINES] [--source SOURCE]
With --window, every arrival time must lie within the run's wall-clock window
(UTC ns); with --json, the file of `--json` lines is checked as well; with
--source, the sidecar must name that arrival source. Every column and key
has the one name that tests/tools/vocabulary.json gives it.
Prints "ok" (and "pandas: ok" or "pandas: not installed") and exits 0, or
prints what is wrong and exits 1.
"""
import argparse
import csv
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from vocabulary import VOCABULARY, key_problems  # noqa: E402


def fail(text):
    print(text)
    sys.exit(1)


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def keys(where, obj, kind):
    """The object's keys, at every depth, are the vocabulary's for its kind."""
    problems = key_problems(where, obj, kind)
    if problems:
        fail(problems[0])


def check_arrivals(name, frames, window):
    """frames: (frame number, arrival text, time_s or None) per frame, in file order."""
    previous = None
    first = None
    for number, text, time_s in frames:
        if not re.fullmatch(r"[0-9]+", text):
            fail(f"{name}: arrival {text!r} of frame {number} is not an integer")
        arrival = int(text)
        if window and not window[0] <= arrival <= window[1]:
            fail(f"{name}: arrival {arrival} of frame {number} lies outside the run {window}")
        if previous is not None and arrival <= previous:
            fail(f"{name}: arrival of frame {number} ({arrival}) does not come after {previous}")
        previous = arrival
        if first is None:
            first = arrival
        # time_s is measured on the monotonic clock from the first frame's
        # arrival: it runs with the real-time arrivals to well within a millisecond.
        if time_s is not None and abs((arrival - first) / 1e9 - time_s) > 1e-3:
            fail(f"{name}: frame {number}: time_s {time_s} but arrival {(arrival - first) / 1e9} s after the first")


def per_frame(table, arrival_column):
    """One entry per frame from rows that repeat the frame's fields."""
    frames = []
    seen = {}
    for r in table:
        key = r["frame_number"]
        if key in seen:
            if seen[key] != r[arrival_column]:
                fail(f"rows of frame {key} disagree on {arrival_column}")
            continue
        seen[key] = r[arrival_column]
        frames.append((key, r[arrival_column], float(r["time_s"])))
    return frames


def main(path, window=None, json_lines=None, source=None):
    stem = path[: path.rfind(".")]
    bodies = rows(path)
    markers = rows(stem + "-markers.csv")
    for name, table, columns in (
        ("bodies", bodies, VOCABULARY["csv_bodies"] + ["euler1_X_deg", "euler2_Y_deg", "euler3_Z_deg"]),
        ("markers", markers, VOCABULARY["csv_markers"]),
    ):
        if not table:
            fail(f"{name}: no rows")
        if list(table[0]) != columns:
            fail(f"{name}: columns {list(table[0])}, not {columns}")
        times = [float(r["time_s"]) for r in table]
        if times[0] != 0.0 or any(b < a for a, b in zip(times, times[1:])):
            fail(f"{name}: time_s does not start at 0 and grow")
        for r in table:
            int(r["frame_number"]), int(r["skeleton_id"]), int(r["id"])
        check_arrivals(name, per_frame(table, "arrival_utc_ns"), window)
        # The monotonic arrival runs with time_s, from the first frame's.
        first = int(table[0]["arrival_monotonic_ns"])
        for r in table:
            if abs((int(r["arrival_monotonic_ns"]) - first) / 1e9 - float(r["time_s"])) > 2e-9:
                fail(f"{name}: frame {r['frame_number']}: arrival_monotonic_ns {r['arrival_monotonic_ns']} and time_s {r['time_s']} disagree")
    names = {r["name"] for r in bodies}
    for wanted in ("RigidBody1", "Skeleton1_Segment1"):
        if wanted not in names:
            fail(f"bodies: no rows named {wanted}: {sorted(names)[:10]}")
    if any(float(r["latency_ms"]) <= 0 for r in bodies + markers):
        fail("latency_ms is not a positive number of milliseconds in every row")
    if {r["tracked"] for r in bodies} - {"0", "1"}:
        fail("bodies: tracked is not 0 or 1")
    if not any(r["kind"] == "marker_set" and r["owner_name"] == "RigidBody1" for r in markers):
        fail("markers: no marker set rows of RigidBody1")
    with open(stem + ".json") as f:
        sidecar = json.load(f)
    keys("sidecar", sidecar, "sidecar")
    # The simulator answers "FrameRate" with its rate; the measured one is near it.
    if sidecar["frame_rate_hz"] != 240:
        fail(f"sidecar: frame rate {sidecar['frame_rate_hz']}, not the server's 240")
    if not sidecar["measured_frame_rate_hz"] or abs(sidecar["measured_frame_rate_hz"] - 240) > 24:
        fail(f"sidecar: measured frame rate {sidecar['measured_frame_rate_hz']}")
    for m in sidecar["models"]:
        for body in [m] if m["kind"] == "rigid_body" else m.get("segments", []):
            if set(body) - {"kind"} != set(VOCABULARY["model_rigid_body"]) - {"kind"}:
                fail(f"sidecar: model keys {list(body)}")
    # The rows keep the server's axes (no --axes), and the sidecar says which.
    if sidecar["axes"] != "y_up_right_handed" or sidecar["server_axes"] != "y_up_right_handed":
        fail(f"sidecar: axes {sidecar['axes']}, server axes {sidecar['server_axes']}")
    if sidecar["server"]["application"] != "kinlume-sim":
        fail(f"sidecar: server {sidecar['server']}")
    if not any(m["kind"] == "rigid_body" and m["name"] == "RigidBody1" for m in sidecar["models"]):
        fail("sidecar: RigidBody1 is not among the models")
    if sidecar.get("arrival_source") not in ("kernel", "host", "kernel and host"):
        fail(f"sidecar: arrival source {sidecar.get('arrival_source')!r}")
    if source and sidecar["arrival_source"] != source:
        fail(f"sidecar: arrival source {sidecar['arrival_source']!r}, not {source!r}")
    if json_lines:
        with open(json_lines) as f:
            objects = [json.loads(line) for line in f if line.strip()]
        if not objects:
            fail("json: no lines")
        for o in objects:
            keys(f"json: frame {o.get('frame_number')}", o, "json_line")
            if not isinstance(o["arrival_utc_ns"], int) or isinstance(o["arrival_utc_ns"], bool):
                fail(f"json: frame {o['frame_number']}: arrival_utc_ns {o['arrival_utc_ns']!r} is not an integer")
        check_arrivals("json", [(o["frame_number"], str(o["arrival_utc_ns"]), o["time_s"]) for o in objects], window)
        by_frame = {str(o["frame_number"]): str(o["arrival_utc_ns"]) for o in objects}
        monotonic = {r["frame_number"]: r["arrival_monotonic_ns"] for r in bodies}
        for o in objects:
            if str(o["frame_number"]) in monotonic and monotonic[str(o["frame_number"])] != str(o["arrival_monotonic_ns"]):
                fail(f"json and csv disagree on the monotonic arrival of frame {o['frame_number']}")
        for number, text, _ in per_frame(bodies, "arrival_utc_ns"):
            if number in by_frame and by_frame[number] != text:
                fail(f"json and csv disagree on the arrival of frame {number}")
    print("ok")

    try:
        import pandas
    except ImportError:
        print("pandas: not installed")
        return
    frame = pandas.read_csv(path)
    for column in ("x_m", "y_m", "z_m", "qw", "time_s", "latency_ms", "mean_error_m"):
        if frame[column].dtype.kind != "f":
            fail(f"pandas: {column} is {frame[column].dtype}")
    for column in ("frame_number", "id", "skeleton_id", "tracked", "arrival_utc_ns", "arrival_monotonic_ns"):
        if frame[column].dtype.kind != "i":
            fail(f"pandas: {column} is {frame[column].dtype}")
    if not frame["time_s"].is_monotonic_increasing:
        fail("pandas: time_s is not monotonic")
    markers_frame = pandas.read_csv(stem + "-markers.csv")
    if markers_frame["id"].dtype.kind != "i" or markers_frame["body_id"].dtype.kind != "i":
        fail("pandas: the markers' id and body_id are not integer columns")
    print("pandas: ok")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("csv")
    parser.add_argument("--window", nargs=2, type=int)
    parser.add_argument("--json")
    parser.add_argument("--source")
    args = parser.parse_args()
    main(args.csv, args.window, args.json, args.source)
