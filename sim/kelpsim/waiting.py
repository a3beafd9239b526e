"""The one way tests wait: for a condition, with a bound, saying what they waited for."""

import time


def eventually(condition, what, timeout=10.0, explain=None):
    """Polls `condition()` until it gives a true value, and returns that value. After
    `timeout` seconds raises TimeoutError naming `what`, followed by `explain()` when
    given (a log, say). `condition` may itself raise to end the wait early."""
    deadline = time.monotonic() + timeout
    while not (value := condition()):
        if time.monotonic() > deadline:
            detail = explain() if explain else ""
            raise TimeoutError(f"not {what} within {timeout}s" + (f"; {detail}" if detail else ""))
        time.sleep(0.02)
    return value
