"""kinlume.Retimer: every rigid body's and skeleton segment's pose at any time.

    retimer = kinlume.Retimer(client)
    while running:                                    # a 90 Hz render loop
        poses = retimer.pose_at(time.monotonic_ns() - period_ns)
        draw(poses.ids, poses.position_m, poses.orientation_xyzw)

Times are nanoseconds of ``time.monotonic_ns()``, the clock that stamps the
arrivals. The retimer is fed on the client's listener thread without
entering Python.
"""

import enum
import math
from typing import NamedTuple

import numpy as np

from . import _kinlume


class PoseState(enum.IntEnum):
    """What a pose of :meth:`Retimer.pose_at` is."""

    UNTRACKED = 0  #: not tracked at t: the last tracked pose before t, or zeros
    INTERPOLATED = 1  #: between the two frames around t
    PREDICTED = 2  #: past the newest frame, within the prediction bound
    HELD = 3  #: beyond the bound, or before the oldest frame kept: that frame's pose


class Poses(NamedTuple):
    """The pose of every body known at one time, in the order the bodies first appeared."""

    ids: np.ndarray  #: int32 (B,): the rigid body's or segment's ID
    skeleton_ids: np.ndarray  #: int32 (B,): the segment's skeleton, -1 for a rigid body of its own
    position_m: np.ndarray  #: float32 (B, 3)
    orientation_xyzw: np.ndarray  #: float32 (B, 4), unit quaternions (zero when untracked and none is kept)
    state: np.ndarray  #: uint8 (B,): PoseState values


class RetimerClock(NamedTuple):
    """The time base: frame f lies at ``newest_frame_ns + (f - newest_frame) * period_ns``."""

    period_ns: float  #: one frame period on the monotonic clock; 0 before the second frame
    residual_ns: float  #: RMS distance of the fitted arrivals from the line
    newest_frame_ns: int
    newest_frame: int
    frames: int  #: frames fed
    fitted_frames: int
    reanchors: int  #: times the line started over because the arrivals left it
    restarts: int  #: times the frame numbers went back (a server restart)
    bodies: int
    bodies_ignored: int  #: bodies of the newest frame beyond max_bodies


def _number(name, value, low, high):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be a number")
    if math.isnan(value) or not low <= value <= high:
        raise ValueError(f"{name} must be {low} to {high}, got {value}")
    return value


class Retimer:
    """Interpolates (cubic Hermite or linear positions, slerp on the shorter
    arc) and briefly predicts every body at the caller's clock, on a time base
    fitted to the arrivals so that their jitter stays out of the poses.

    ``client``: a :class:`kinlume.Client` to feed from (one retimer per
    client; attaching another replaces it). Any number of threads may call
    :meth:`pose_at`.
    """

    def __init__(self, client=None, *, interpolation: str = "cubic", prediction_periods: float = 1.5,
                 gap_periods: float = 3.0, max_bodies: int = 512, history_frames: int = 16,
                 fit_seconds: float = 4.0):
        if interpolation not in ("cubic", "linear"):
            raise ValueError(f"interpolation must be 'cubic' or 'linear', not {interpolation!r}")
        for name, value in (("max_bodies", max_bodies), ("history_frames", history_frames)):
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError(f"{name} must be an int")
        self._native = _kinlume._Retimer(
            max_bodies=_number("max_bodies", max_bodies, 1, 100000),
            history_frames=_number("history_frames", history_frames, 4, 1024),
            linear=interpolation == "linear",
            prediction_periods=float(_number("prediction_periods", prediction_periods, 0, 100)),
            gap_periods=float(_number("gap_periods", gap_periods, 1, 1000)),
            fit_seconds=float(_number("fit_seconds", fit_seconds, 0.1, 60)))
        self._client = None
        if client is not None:
            self.attach(client)

    def attach(self, client) -> None:
        """Feeds the retimer from every frame that ``client`` receives from now on."""
        client._connection.attach_retimer(self._native)
        self._client = client

    def detach(self) -> None:
        """Stops feeding it from its client."""
        if self._client is not None:
            self._client._connection.attach_retimer(None)
            self._client = None

    @staticmethod
    def now() -> int:
        """The monotonic clock in nanoseconds (time.monotonic_ns() on Linux)."""
        return _kinlume._monotonic_ns()

    def pose_at(self, t_ns: int) -> Poses:
        """Every body's pose at ``t_ns`` (monotonic nanoseconds)."""
        if isinstance(t_ns, bool) or not isinstance(t_ns, (int, np.integer)):
            raise TypeError("t_ns must be an int of nanoseconds (time.monotonic_ns())")
        return Poses(*self._native.pose_at(int(t_ns)))

    @property
    def clock(self) -> RetimerClock:
        return RetimerClock(*self._native.clock())

    def frame_time(self, frame_number: int) -> int:
        """The monotonic time of a frame number on the time base; 0 before the second frame."""
        return self._native.frame_time(frame_number)

    def frame_at(self, t_ns: int) -> float:
        """The frame number, with a fraction, at ``t_ns``; 0 before the second frame."""
        return self._native.frame_at(int(t_ns))


__all__ = ["Retimer", "Poses", "PoseState", "RetimerClock"]
