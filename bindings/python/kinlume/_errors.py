"""Exceptions of the kinlume package."""

import builtins

from ._kinlume import result_text


class Error(Exception):
    """A failure reported by the library: the message and its result code
    (``.code``). The message ends with the code and the library's words for
    it, as every interface of the library writes them:
    ``no reply to "FrameRate" within 10 tries of 20 ms: result 3 (network or server failure, ...)``."""

    def __init__(self, message: str, code: int = 0):
        if code != 0:
            message = f"{message}: result {code} ({result_text(code)})"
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
