"""Reads a kinlume-stream CSV recording back as analysis code would.

usage: check_recording.py RUN.csv [--window START_NS END_NS] [--json LINES] [--source SOURCE]
With --window, every arrival time must lie within the run's wall-clock window
(UTC ns); with --json, the file of `--json` lines is checked as well; with
--source, the sidecar must name that arrival source.
Prints "ok" (and "pandas: ok" or "pandas: not installed") and exits 0, or
prints what is wrong and exits 1.
"""
import argparse
import csv
import json
import re
import sys


def fail(text):
    print(text)
    sys.exit(1)


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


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
        key = r["frame"]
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
        ("bodies", bodies, ["frame", "time_s", "arrival_utc_ns", "timecode", "latency_ms", "skeleton_id", "body_id", "name", "tracked",
                            "x_m", "y_m", "z_m", "qx", "qy", "qz", "qw", "mean_error_m", "euler1_X_deg"]),
        ("markers", markers, ["frame", "time_s", "arrival_utc_ns", "latency_ms", "kind", "skeleton_id", "body_id", "name", "index", "marker_id",
                              "x_m", "y_m", "z_m", "size_m"]),
    ):
        if not table:
            fail(f"{name}: no rows")
        missing = [c for c in columns if c not in table[0]]
        if missing:
            fail(f"{name}: columns missing: {missing}")
        times = [float(r["time_s"]) for r in table]
        if times[0] != 0.0 or any(b < a for a, b in zip(times, times[1:])):
            fail(f"{name}: time_s does not start at 0 and grow")
        for r in table:
            int(r["frame"]), int(r["skeleton_id"]), int(r["body_id"])
        check_arrivals(name, per_frame(table, "arrival_utc_ns"), window)
    names = {r["name"] for r in bodies}
    for wanted in ("RigidBody1", "Skeleton1_Segment1"):
        if wanted not in names:
            fail(f"bodies: no rows named {wanted}: {sorted(names)[:10]}")
    if any(float(r["latency_ms"]) <= 0 for r in bodies + markers):
        fail("latency_ms is not a positive number of milliseconds in every row")
    if {r["tracked"] for r in bodies} - {"0", "1"}:
        fail("bodies: tracked is not 0 or 1")
    if not any(r["kind"] == "marker_set" and r["name"] == "RigidBody1" for r in markers):
        fail("markers: no marker set rows named RigidBody1")
    with open(stem + ".json") as f:
        sidecar = json.load(f)
    if not sidecar.get("frame_rate_hz") or sidecar["frame_rate_hz"] <= 0:
        fail(f"sidecar: frame rate {sidecar.get('frame_rate_hz')}")
    if sidecar.get("units", {}).get("latency") != "ms":
        fail(f"sidecar: latency unit {sidecar.get('units')}")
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
            if not isinstance(o.get("arrival_ns"), int) or isinstance(o.get("arrival_ns"), bool):
                fail(f"json: frame {o.get('frame')}: arrival_ns {o.get('arrival_ns')!r} is not an integer")
        check_arrivals("json", [(o["frame"], str(o["arrival_ns"]), o["time_s"]) for o in objects], window)
        by_frame = {str(o["frame"]): str(o["arrival_ns"]) for o in objects}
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
    for column in ("frame", "body_id", "skeleton_id", "tracked", "arrival_utc_ns"):
        if frame[column].dtype.kind != "i":
            fail(f"pandas: {column} is {frame[column].dtype}")
    if not frame["time_s"].is_monotonic_increasing:
        fail("pandas: time_s is not monotonic")
    markers_frame = pandas.read_csv(stem + "-markers.csv")
    if markers_frame["marker_id"].dtype.kind != "i":
        fail("pandas: marker_id is not an integer column")
    print("pandas: ok")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("csv")
    parser.add_argument("--window", nargs=2, type=int)
    parser.add_argument("--json")
    parser.add_argument("--source")
    args = parser.parse_args()
    main(args.csv, args.window, args.json, args.source)
