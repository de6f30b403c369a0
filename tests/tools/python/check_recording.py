"""Reads a kinlume-stream CSV recording back as analysis code would.

usage: check_recording.py RUN.csv
Prints "ok" (and "pandas: ok" or "pandas: not installed") and exits 0, or
prints what is wrong and exits 1.
"""
import csv
import json
import sys


def fail(text):
    print(text)
    sys.exit(1)


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def main(path):
    stem = path[: path.rfind(".")]
    bodies = rows(path)
    markers = rows(stem + "-markers.csv")
    for name, table, columns in (
        ("bodies", bodies, ["frame", "time_s", "timecode", "latency_ms", "skeleton_id", "body_id", "name", "tracked", "x_m", "y_m",
                            "z_m", "qx", "qy", "qz", "qw", "mean_error_m", "euler1_X_deg"]),
        ("markers", markers, ["frame", "time_s", "latency_ms", "kind", "skeleton_id", "body_id", "name", "index", "marker_id",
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
    for column in ("frame", "body_id", "skeleton_id", "tracked"):
        if frame[column].dtype.kind != "i":
            fail(f"pandas: {column} is {frame[column].dtype}")
    if not frame["time_s"].is_monotonic_increasing:
        fail("pandas: time_s is not monotonic")
    markers_frame = pandas.read_csv(stem + "-markers.csv")
    if markers_frame["marker_id"].dtype.kind != "i":
        fail("pandas: marker_id is not an integer column")
    print("pandas: ok")


if __name__ == "__main__":
    main(sys.argv[1])
