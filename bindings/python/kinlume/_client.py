"""kinlume.Client: one connection to a tracking server."""

import asyncio
import atexit
import math
import time
import weakref
from typing import AsyncIterator, Callable, Iterator, List, Optional, Union

from . import _kinlume
from ._axes import AxisConversion
from ._errors import ClosedError, Error, TimeoutError
from ._logging import library_verbosity, logger
from ._models import MarkerSetModel, RigidBodyModel, ServerInfo, SkeletonModel, model_from_native

Frame = _kinlume.Frame
Model = Union[MarkerSetModel, RigidBodyModel, SkeletonModel]

_live_clients: "weakref.WeakSet[Client]" = weakref.WeakSet()


def _text(name: str, value, allow_empty: bool = True) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    if "\0" in value:
        raise ValueError(f"{name} must not contain NUL characters")
    if len(value.encode()) > 255:
        raise ValueError(f"{name} is longer than 255 bytes")
    if not allow_empty and not value:
        raise ValueError(f"{name} must not be empty")
    return value


def _message(name: str, value) -> str:
    """A request or message text: at most MAX_MESSAGE_LENGTH bytes, the most
    that one datagram carries."""
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    if "\0" in value:
        raise ValueError(f"{name} must not contain NUL characters")
    if len(value.encode()) > _kinlume.MAX_MESSAGE_LENGTH:
        raise ValueError(f"{name} is longer than {_kinlume.MAX_MESSAGE_LENGTH} bytes")
    return value


def _integer(name: str, value, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be {low} to {high}, got {value}")
    return value


def _seconds(name: str, value, allow_none: bool) -> Optional[float]:
    if value is None and allow_none:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be a number of seconds{' or None' if allow_none else ''}")
    if not value > 0 or math.isnan(value):
        raise ValueError(f"{name} must be positive, got {value}")
    return float(value)


class Client:
    """A connection to a tracking server, started on construction.

    By default (``unicast=False``, as the C++ classes and the tools) frames
    arrive by multicast on ``multicast_group``:``data_port``; with
    ``unicast=True`` the server streams to this client after its ping.
    Received frames go to a bounded queue of ``queue_size`` frames read by
    :meth:`frames` and :meth:`stream` (when the reader falls behind, the
    oldest frames are dropped and counted in :attr:`dropped`; 0 keeps no
    queue, for callback-only use), and to the :meth:`on_frame` callback.

    ``close()``, leaving a ``with`` block and garbage collection all stop the
    connection. Raises :class:`kinlume.ConnectionError` when the connection
    cannot be started.

    ``axes``: a :class:`kinlume.AxisConversion`; frames (every position and
    orientation), polled frames and the models' offsets then come in its
    axes, and so do the poses of a :class:`kinlume.Retimer` fed by this client.
    """

    def __init__(self, server: str = "127.0.0.1", local: str = "127.0.0.1", unicast: bool = False,
                 command_port: int = _kinlume.DEFAULT_COMMAND_PORT, data_port: int = _kinlume.DEFAULT_DATA_PORT,
                 multicast_group: str = _kinlume.DEFAULT_MULTICAST_GROUP, queue_size: int = 64,
                 axes: Optional[AxisConversion] = None):
        if not isinstance(unicast, bool):
            raise TypeError("unicast must be a bool")
        _kinlume._set_verbosity(library_verbosity())
        self._callback: Optional[Callable[[Frame], None]] = None
        self._options = dict(
            server=_text("server", server, allow_empty=False), local=_text("local", local), unicast=unicast,
            command_port=_integer("command_port", command_port, 1, 65535),
            data_port=_integer("data_port", data_port, 1, 65535),
            multicast_group=_text("multicast_group", multicast_group, allow_empty=False))
        self._hint: Optional[str] = None
        if axes is not None and not isinstance(axes, AxisConversion):
            raise TypeError("axes must be a kinlume.AxisConversion or None")
        self.axes = axes
        conversion = dict(axes_from=int(axes.from_axes), axes_to=int(axes.to)) if axes is not None else {}
        self._connection = _kinlume._Connection(**self._options, **conversion,
                                                queue_size=_integer("queue_size", queue_size, 0, 1 << 20))
        self._connection.start()
        _live_clients.add(self)

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<kinlume.Client {state}, server {self._connection.server()['address'] if not self.closed else ''}>"

    def close(self) -> None:
        """Stops the connection and ends every iteration; safe to call more than once,
        also from inside a frame callback."""
        self._connection.close()
        self._callback = None

    @property
    def closed(self) -> bool:
        return self._connection.closed

    @property
    def server(self) -> ServerInfo:
        """The server as known so far (see :meth:`wait_for_server`)."""
        return ServerInfo(**self._connection.server())

    def wait_for_server(self, timeout: float = 1.0) -> ServerInfo:
        """Waits until the server has answered; raises TimeoutError when it has not within timeout."""
        timeout = _seconds("timeout", timeout, allow_none=False)
        deadline = time.monotonic() + timeout
        while True:
            info = self.server
            if info.host_present:
                return info
            if time.monotonic() >= deadline:
                where = f"{self._options['server']}:{self._options['command_port']}"
                raise TimeoutError(f"no server answered at {where} within {timeout:g} s", 3)
            time.sleep(0.01)

    @property
    def dropped(self) -> int:
        """Frames that the queue dropped because its reader fell behind."""
        return self._connection.dropped

    @property
    def received(self) -> int:
        """Frames received from the server so far."""
        return self._connection.received

    @property
    def queue_size(self) -> int:
        return self._connection.queue_size

    def models(self) -> List[Model]:
        """The model definitions: MarkerSetModel, RigidBodyModel and SkeletonModel entries.
        Raises TimeoutError when the server does not send them."""
        return [model_from_native(entry) for entry in self._connection.models()]

    def command(self, text: str, tries: int = _kinlume.DEFAULT_REQUEST_TRIES,
                timeout: float = _kinlume.DEFAULT_REQUEST_TIMEOUT_MS / 1000) -> bytes:
        """Sends a text request and returns the reply's bytes (without the trailing terminator).

        Raises :class:`kinlume.RequestError` when the server does not recognise
        the request and TimeoutError when none of ``tries`` sends is answered
        within ``timeout`` seconds; ValueError for a text longer than
        :data:`kinlume.MAX_MESSAGE_LENGTH` bytes.
        """
        _message("text", text)
        tries = _integer("tries", tries, 1, 1 << 20)
        timeout = _seconds("timeout", timeout, allow_none=False)
        if math.isinf(timeout):
            raise ValueError("timeout must be a finite number of seconds")
        milliseconds = max(1, min(round(timeout * 1000), 1 << 30))
        return self._connection.command(text, tries, milliseconds)

    def send_message(self, text: str) -> None:
        """Sends a one-way message to the server (no reply). Raises ValueError
        for a text longer than :data:`kinlume.MAX_MESSAGE_LENGTH` bytes and
        :class:`kinlume.ConnectionError` when it could not be sent."""
        self._connection.send_message(_message("text", text))

    def poll(self) -> Optional[Frame]:
        """Asks the server for one frame; returns it, or None when none arrives within 0.5 s."""
        return self._connection.poll()

    def frames(self, timeout: Optional[float] = 1.0) -> Iterator[Frame]:
        """Iterates over received frames, blocking between them.

        Ends when the client is closed; raises TimeoutError when no frame comes
        within ``timeout`` seconds (None: wait for ever). The wait releases the
        GIL and lets Ctrl-C through within 0.1 s.
        """
        if self.queue_size == 0:
            raise ValueError("this client keeps no queue (queue_size=0)")
        timeout = _seconds("timeout", timeout, allow_none=True)
        return self._connection.frames(timeout if timeout is not None else math.inf, self._other_type_hint)

    async def stream(self, timeout: Optional[float] = None) -> AsyncIterator[Frame]:
        """Received frames for ``async for``; ends when the client is closed.

        Raises TimeoutError when no frame comes within ``timeout`` seconds.
        """
        if self.queue_size == 0:
            raise ValueError("this client keeps no queue (queue_size=0)")
        timeout = _seconds("timeout", timeout, allow_none=True)
        connection = self._connection
        loop = asyncio.get_running_loop()
        ready = asyncio.Event()
        descriptor = connection.wake_fd()
        loop.add_reader(descriptor, ready.set)
        try:
            while True:
                try:
                    frame = connection.try_frame()
                    if frame is None:
                        ready.clear()
                        connection.drain_wake()
                        frame = connection.try_frame()  # pushed before the drain: no wake-up follows
                except ClosedError:
                    return
                if frame is not None:
                    yield frame
                    continue
                try:
                    await asyncio.wait_for(ready.wait(), timeout)
                except asyncio.TimeoutError:
                    raise TimeoutError(f"no frame within {timeout:g} s{self._other_type_hint()}", 3) from None
        finally:
            loop.remove_reader(descriptor)

    def _other_type_hint(self) -> str:
        """For a timeout before any frame: listens briefly the other connection
        type's way, and when frames arrive there says which option is wrong."""
        if self.received or self.closed:
            return ""
        if self._hint is None:
            self._hint = ""
            options = dict(self._options, unicast=not self._options["unicast"])
            try:
                probe = _kinlume._Connection(**options, queue_size=1)
                probe.start()
            except Error:
                return ""  # the other way cannot even start here
            try:
                arrived = probe.next_frame(0.5) is not None
            finally:
                probe.close()
            if arrived and self._options["unicast"]:
                self._hint = (f"; the server streams by multicast (to {options['multicast_group']}:"
                              f"{options['data_port']}), not to this unicast client: use unicast=False")
            elif arrived:
                self._hint = ("; the server streams by unicast to the clients that ping it, not to the "
                              "multicast group: use unicast=True")
        return self._hint

    def on_frame(self, callback: Optional[Callable[[Frame], None]]) -> Optional[Callable[[Frame], None]]:
        """Calls ``callback(frame)`` for every frame, on the library's listener thread
        (None removes it). An exception it raises is logged and the stream goes on.
        Returns the callback, so it also serves as a decorator."""
        if callback is not None and not callable(callback):
            raise TypeError("callback must be callable or None")
        self._callback = callback
        # Without a callback the listener never enters Python. With one, the
        # listener calls self._callback itself, through a weak reference (the
        # client may go away while frames arrive).
        self._connection.set_dispatcher(weakref.ref(self) if callback is not None else None)
        return callback

    def _callback_failed(self, error: BaseException) -> None:
        """Called by the listener when the frame callback raised ``error``."""
        logger.error("the frame callback raised; the stream goes on", exc_info=error)


@atexit.register
def _close_all() -> None:
    # Before the interpreter goes away: no listener may wait for it then.
    for client in list(_live_clients):
        client.close()
    _kinlume._shutdown()
    _kinlume._flush_log()
