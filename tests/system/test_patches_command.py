"""The patches command of the real kelpd, and the retry thread's place among serve's
threads. The shipped kelpd trusts only its built-in roots, so against the simulated store
it must refuse the store's certificate."""

import fcntl
import os
import time
from pathlib import Path

import pytest

from kelpsim import eventually
from kelpsim.daemon import kelpd_argv

WORK = "/data/local/tmp/kelp"
STATE = f"{WORK}/patch_state"


@pytest.mark.parametrize("text", [None, "done", " done\n\n"])
def test_nothing_wanted_prints_upgrade_ok_without_a_word_to_the_store(sim, kelpd, text):
    if text is not None:
        sim.write(STATE, text)
    out = kelpd("patches")
    assert (out.returncode, out.stdout, out.stderr) == (0, b"UPGRADE_OK\n", b"")
    assert sim.calls() == []  # not even the unit identifier or a name server was asked
    if text is None:
        assert not sim.exists(STATE)
    else:
        assert sim.read(STATE) == text
    assert not sim.exists(f"{WORK}/patch.lock")


def test_a_held_lock_fails_at_once_and_leaves_the_state(sim, kelpd):
    sim.write(STATE, "Done")
    sim.write(f"{WORK}/patch.lock", "")
    with open(sim.work("patch.lock"), "rb") as holder:
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)  # a live run's hold
        out = kelpd("patches")
    assert (out.returncode, out.stdout) == (1, b"")
    assert out.stderr == b"UPGRADE_FAILED: another upgrade run is in progress\n"
    assert sim.read(STATE) == "Done"
    assert sim.exists(f"{WORK}/patch.lock")


def test_a_dead_runs_lock_dated_in_the_future_is_taken_at_once(sim, kelpd):
    sim.write(STATE, "done")
    sim.write(f"{WORK}/patch.lock", "")
    future = time.time() + 86400  # the unit's clock fell back after the run died
    os.utime(sim.work("patch.lock"), (future, future))
    out = kelpd("patches")
    assert (out.returncode, out.stdout, out.stderr) == (0, b"UPGRADE_OK\n", b"")
    assert not sim.exists(f"{WORK}/patch.lock")


def test_the_shipped_kelpd_refuses_a_store_outside_its_roots(sim, netplace, upgrade_store):
    sim.write(STATE, "")
    out = netplace.run([*kelpd_argv(), "patches"])
    assert (out.returncode, out.stdout) == (1, b"")
    [line] = out.stderr.decode().splitlines()
    assert line.startswith("UPGRADE_FAILED: request failed: "), line
    assert sim.read(STATE) == "error: " + line[len("UPGRADE_FAILED: "):] + "\n"
    assert upgrade_store.dns.names() == [upgrade_store.host]
    assert upgrade_store.requests == []
    assert not sim.exists(f"{WORK}/patch.lock")


def thread_names(pid):
    tasks = sorted(Path(f"/proc/{pid}/task").iterdir(), key=lambda t: int(t.name))
    return [(t / "comm").read_text().strip() for t in tasks]


def test_serve_starts_the_retry_between_the_watchers_and_the_control_port(kelpd_serve):
    started = ["usb-watch", "supervisor", "upgrade-retry", "control"]
    # Each thread names itself once it runs, so the names come in any order; the task ids
    # keep the order of the starts.
    eventually(lambda: set(started) <= set(thread_names(kelpd_serve.pid)), "the four threads")
    assert [n for n in thread_names(kelpd_serve.pid) if n in started] == started
