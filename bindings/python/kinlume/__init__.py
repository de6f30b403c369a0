"""Kinlume: a client for motion-capture streaming servers, with NumPy frames.

    import kinlume
    with kinlume.Simulator(rate=120) as sim, kinlume.Client(command_port=sim.command_port) as client:
        for frame in client.frames(timeout=1.0):
            print(frame.frame_number, frame.rigid_bodies.positions_m)

Frames are decoded by the native library on its listener thread; the
library's log messages go to the ``logging`` logger ``kinlume``.
"""

import platform as _platform
import sys as _sys

from . import _build_info


def _wrong_interpreter(what: str) -> str:
    here = _sys.executable or "this interpreter"
    return (f"{what} in {here} (Python {_platform.python_version()}): kinlume was built for {_build_info.PYTHON} "
            f"(Python {_build_info.PYTHON_VERSION}, NumPy {_build_info.NUMPY_VERSION}); run it with that interpreter, "
            f"or build the package for this one (cmake -DPython_EXECUTABLE={here})")


# Checked at import, not at the first array: without NumPy the package would
# import and fail later, far from the cause (often another python3 first on
# PATH).
try:
    import numpy as _numpy  # noqa: F401
except ImportError as _error:
    raise ImportError(_wrong_interpreter(f"NumPy cannot be imported ({_error})"), name=__name__) from _error
try:
    from . import _kinlume
except ImportError as _error:
    import importlib.machinery as _machinery
    import importlib.util as _util

    # An interpreter of another version looks for a module of its own ABI,
    # which is not there.
    if _util.find_spec(f"{__name__}._kinlume") is None:
        _reason = f"there is no _kinlume{_machinery.EXTENSION_SUFFIXES[0]} in {__path__[0]}"
    else:
        _reason = str(_error)
    raise ImportError(_wrong_interpreter(f"the native module does not load: {_reason}"), name=__name__) from _error

from ._axes import Axes, AxisConversion
from ._client import Client, Frame
from ._errors import ClosedError, ConnectionError, Error, RequestError, TimeoutError
from ._logging import emit as _emit
from ._models import MarkerSetModel, RigidBodyModel, ServerInfo, SkeletonModel
from ._retimer import Poses, PoseState, Retimer, RetimerClock

LabeledMarkers = _kinlume.LabeledMarkers
Markers = _kinlume.Markers
RigidBodies = _kinlume.RigidBodies
RigidBody = _kinlume.RigidBody
Skeleton = _kinlume.Skeleton
FrameIterator = _kinlume.FrameIterator
Simulator = _kinlume.Simulator
quat_to_euler = _kinlume.quat_to_euler
EULER_ORDERS = _kinlume.EULER_ORDERS
SIMULATOR_PROTOCOLS = tuple(_kinlume.SIMULATOR_PROTOCOLS)
library_version = _kinlume.library_version
result_text = _kinlume.result_text
DEFAULT_COMMAND_PORT = _kinlume.DEFAULT_COMMAND_PORT
DEFAULT_DATA_PORT = _kinlume.DEFAULT_DATA_PORT
DEFAULT_MULTICAST_GROUP = _kinlume.DEFAULT_MULTICAST_GROUP
DEFAULT_REQUEST_TRIES = _kinlume.DEFAULT_REQUEST_TRIES
DEFAULT_REQUEST_TIMEOUT_MS = _kinlume.DEFAULT_REQUEST_TIMEOUT_MS
MAX_MESSAGE_LENGTH = _kinlume.MAX_MESSAGE_LENGTH
__version__ = ".".join(str(part) for part in library_version[:3])

_kinlume._set_log_handler(_emit)

__all__ = [
    "Client", "Frame", "RigidBodies", "RigidBody", "Markers", "Skeleton", "LabeledMarkers", "FrameIterator",
    "MarkerSetModel", "RigidBodyModel", "SkeletonModel", "ServerInfo", "Simulator", "quat_to_euler",
    "EULER_ORDERS", "SIMULATOR_PROTOCOLS", "library_version", "result_text", "DEFAULT_COMMAND_PORT",
    "DEFAULT_DATA_PORT", "DEFAULT_MULTICAST_GROUP", "DEFAULT_REQUEST_TRIES", "DEFAULT_REQUEST_TIMEOUT_MS",
    "MAX_MESSAGE_LENGTH", "Axes", "AxisConversion", "Retimer", "Poses", "PoseState", "RetimerClock",
    "Error", "ConnectionError", "RequestError", "TimeoutError", "ClosedError",
]
