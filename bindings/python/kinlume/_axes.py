"""kinlume.Axes and kinlume.AxisConversion: coordinates in another convention.

Each convention says where its axes point in the room, whose forward, left
and up form a right-handed set (forward x left = up). A server's horizontal
axes have no forward of their own: a Y-up server's +Z is taken as forward
(so its +X is left), a Z-up server's +X (so its +Y is left).
"""

import enum
from typing import Union

import numpy as np

from . import _kinlume


class Axes(enum.IntEnum):
    """Axis conventions; the values are those of the C interface's KINLUME_AXES_."""

    Y_UP_RIGHT_HANDED = 0  #: +X left, +Y up, +Z forward: most servers, and the simulator
    Z_UP_RIGHT_HANDED = 1  #: +X forward, +Y left, +Z up: ROS REP 103, Foxglove, Blender
    Y_UP_LEFT_HANDED = 2  #: +X right, +Y up, +Z forward: Unity
    Z_UP_LEFT_HANDED = 3  #: +X forward, +Y right, +Z up: Unreal Engine


_SERVER_UP = {"y": Axes.Y_UP_RIGHT_HANDED, "z": Axes.Z_UP_RIGHT_HANDED}


def _axes(name: str, value) -> Axes:
    if isinstance(value, str):
        try:
            return Axes[value.upper()]
        except KeyError:
            raise ValueError(f"{name} must be one of {', '.join(a.name.lower() for a in Axes)}, not {value!r}") from None
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be a kinlume.Axes, not {type(value).__name__}")
    return Axes(value)


class AxisConversion:
    """Coordinates from the server's axes in another convention, exactly.

    ``AxisConversion("z_up_right_handed")`` takes a Y-up server's
    coordinates to ROS's: (x, y, z) becomes (z, x, y). ``server_up="z"``
    is for a Z-up server; ``from_axes`` names any other convention.
    A position p becomes M p (``matrix``); a quaternion's vector part
    becomes det(M) M (qx, qy, qz) and qw stays, which is the same rotation
    seen in the other axes.
    """

    def __init__(self, to: Union[Axes, str, int], server_up: str = "y", from_axes: Union[Axes, str, int, None] = None):
        if from_axes is None:
            if server_up not in _SERVER_UP:
                raise ValueError(f"server_up must be 'y' or 'z', not {server_up!r}")
            from_axes = _SERVER_UP[server_up]
        self.from_axes = _axes("from_axes", from_axes)
        self.to = _axes("to", to)

    def __repr__(self) -> str:
        return f"kinlume.AxisConversion(from {self.from_axes.name.lower()} to {self.to.name.lower()})"

    def __eq__(self, other) -> bool:
        return isinstance(other, AxisConversion) and (self.from_axes, self.to) == (other.from_axes, other.to)

    @property
    def matrix(self) -> np.ndarray:
        """M, 3 x 3 float32 with entries 0, 1 and -1."""
        return _kinlume._axes_matrix(int(self.from_axes), int(self.to))

    @property
    def mirrors(self) -> bool:
        """Whether the handedness changes."""
        return bool(np.linalg.det(self.matrix) < 0)

    def positions(self, xyz) -> np.ndarray:
        """A converted float32 copy of positions of shape (..., 3)."""
        return _kinlume._convert_positions(int(self.from_axes), int(self.to), xyz)

    def orientations(self, xyzw) -> np.ndarray:
        """A converted float32 copy of quaternions (qx, qy, qz, qw) of shape (..., 4)."""
        return _kinlume._convert_orientations(int(self.from_axes), int(self.to), xyzw)
