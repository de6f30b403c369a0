"""The library's log channel, carried into the ``kinlume`` logger."""

import logging

logger = logging.getLogger("kinlume")

# Library levels: 1 progress, 2 warning, 3 error, 4 per-packet trace.
_LEVELS = {1: logging.INFO, 2: logging.WARNING, 3: logging.ERROR, 4: logging.DEBUG}


def emit(level: int, text: str) -> None:
    logger.log(_LEVELS.get(level, logging.INFO), "%s", text)


def library_verbosity() -> int:
    """The library verbosity that delivers what the logger lets through.

    The per-packet trace (level 4) is formatted for every datagram; it is
    asked for only when the logger shows debug messages.
    """
    return 4 if logger.isEnabledFor(logging.DEBUG) else 3
