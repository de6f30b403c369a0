"""Exceptions of the kinlume package."""

import builtins


class Error(Exception):
    """A failure reported by the library: the message and its result code (``.code``)."""

    def __init__(self, message: str, code: int = 0):
        super().__init__(message)
        self.code = code


class ConnectionError(Error, builtins.ConnectionError):
    """The connection (or the simulator) could not be started."""


class RequestError(Error):
    """The server did not recognise a request (code 4), or answered it unexpectedly (code 1)."""


class TimeoutError(Error, builtins.TimeoutError):
    """No reply or frame came in time (code 3). Also caught by ``except TimeoutError``."""


class ClosedError(Error):
    """The client is closed."""
