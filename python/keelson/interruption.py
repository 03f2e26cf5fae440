"""Ctrl-C for the long commands: one handler that sets a flag, which the converter and the bake check between
charts, layers and tiles and then stop cleanly (the chart being written rolled back, the tile file not
written). A KeyboardInterrupt raised wherever the main thread happens to be could cut short a callback, or leave
a lock of a future's wait released twice."""

import contextlib
import signal
import threading
from typing import Iterator


@contextlib.contextmanager
def ctrl_c_sets(flag: threading.Event) -> Iterator[None]:
    """While inside, Ctrl-C sets `flag` instead of raising KeyboardInterrupt. A caller's own SIGINT handler, an
    ignored SIGINT (a background job) and a thread other than the main one (where Python runs no handler) are
    left alone."""
    if (threading.current_thread() is not threading.main_thread()
            or signal.getsignal(signal.SIGINT) is not signal.default_int_handler):
        yield
        return
    previous = signal.signal(signal.SIGINT, lambda *_: flag.set())
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)
