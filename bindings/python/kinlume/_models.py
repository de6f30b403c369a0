"""Model definitions and the server description."""

from typing import List, NamedTuple, Tuple


class RigidBodyModel(NamedTuple):
    """A rigid body's definition. ``name`` is empty from servers before protocol 2.0."""

    name: str
    id: int
    parent_id: int
    offset_m: Tuple[float, float, float]


class MarkerSetModel(NamedTuple):
    """A marker set's definition: its name and the names of its markers."""

    name: str
    marker_names: List[str]


class SkeletonModel(NamedTuple):
    """A skeleton's definition: its segments as rigid bodies."""

    name: str
    id: int
    rigid_bodies: List[RigidBodyModel]


class ServerInfo(NamedTuple):
    """What the client knows about the server.

    ``host_present`` is False until the server has answered (or streamed);
    the name and versions are filled from its answer.
    """

    name: str
    version: Tuple[int, int, int, int]
    protocol_version: Tuple[int, int, int, int]
    host_present: bool
    address: str
    host_name: str


def model_from_native(entry):
    kind = entry[0]
    if kind == "marker_set":
        return MarkerSetModel(entry[1], list(entry[2]))
    if kind == "rigid_body":
        return RigidBodyModel(*entry[1:])
    return SkeletonModel(entry[1], entry[2], [RigidBodyModel(*body[1:]) for body in entry[3]])
