"""The one way tests wait: for a condition, with a bound, saying what they waited for."""

import time

# The bound of a wait for what is bound to come: one that a sanitized build on a starved
# core still meets. Such a wait ends when its event comes, so the bound costs nothing;
# a check that something does not happen waits far less, and a slow machine can only
# make it pass.
BOUND = 60.0


def eventually(condition, what, timeout=BOUND, explain=None):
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
