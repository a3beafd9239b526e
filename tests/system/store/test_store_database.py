"""The store's database under failure: a change killed half-way is there whole or not at
all, and a database that cannot be opened or written gives a clear error and never an
answer that a unit would take for a set."""

import contextlib
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import time

import pytest

from kelpsim import BOUND, eventually
from kelpsim.fleet_store import store_binary
from kelpsim.store import patch_set


def tracee_of(tracer):
    """The pid of the program strace started (our own child's child)."""
    def find():
        with open(f"/proc/{tracer.pid}/task/{tracer.pid}/children") as f:
            return [int(p) for p in f.read().split()]
    return eventually(find, "strace's program")[0]


def slowed(db, args):
    """kelpd-store under strace, each of its writes slowed to a tenth of a second."""
    return subprocess.Popen(
        ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=pwrite64:delay_enter=100000",
         store_binary(), "--db", db, *map(str, args)],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def kill_half_way(db, args, after):
    """SIGKILLs the slowed command `after` seconds in, and says whether it had begun
    writing the change: a clean exit removes the write-ahead log, so one that is there and
    not empty holds its writes."""
    tracer = slowed(db, args)
    pid = tracee_of(tracer)
    time.sleep(after)
    with contextlib.suppress(FileNotFoundError, ProcessLookupError):  # it may have ended
        with open(f"/proc/{pid}/stat") as f:  # still strace's child, not a pid reused since
            if int(f.read().rsplit(")", 1)[1].split()[1]) == tracer.pid:
                os.kill(pid, signal.SIGKILL)
    tracer.wait(timeout=BOUND)
    wal = db + "-wal"
    return os.path.exists(wal) and os.path.getsize(wal) > 0


TIME = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ")


def state(fleet):
    """What the operator sees of the sets and the changes, times left out, and with them the
    order of the sets: it follows their publishing times (sets of one second by name), and
    the change made whole on the copy and the one killed start at different times."""
    head, *sets = TIME.sub("T", fleet.command("sets").stdout).splitlines()
    return [head, *sorted(sets)], TIME.sub("T", fleet.command("changes", "1000").stdout)


@pytest.mark.skipif(bool(os.environ.get("KELPD_SANITIZED")), reason="strace and a sanitizer")
@pytest.mark.parametrize("args", [["publish", "v3"], ["default", "v2"]])
def test_a_change_killed_half_way_is_there_whole_or_not_at_all(sqlite_fleet, tmp_path, args):
    fleet = sqlite_fleet
    if args[0] == "publish":
        args = [*args, fleet.write_set(patch_set(3))]
    half_done, times = 0, []
    # Four kills at least; more, up to nine, until one meets a change half-way.
    for i, share in enumerate((0.2, 0.4, 0.6, 0.8, 0.1, 0.3, 0.5, 0.7, 0.9)):
        if i >= 4 and half_done:
            break
        fleet.db = str(tmp_path / f"case{i}.db")
        fleet.publish("v1", patch_set(1))
        fleet.publish("v2", patch_set(2))
        fleet.command("default", "v1")
        before = state(fleet)
        shutil.copy(fleet.db, fleet.db + ".copy")  # closed cleanly: the file is whole
        # The change made whole on the copy, to know what it gives and how long it takes.
        whole_db, fleet.db = fleet.db, fleet.db + ".copy"
        started = time.monotonic()
        assert slowed(fleet.db, args).wait(timeout=BOUND) == 0
        took = time.monotonic() - started
        times.append(round(took, 2))
        whole = state(fleet)
        fleet.db = whole_db
        began = kill_half_way(fleet.db, args, share * took)
        killed = state(fleet)
        assert killed in (before, whole), (args, share)
        half_done += began and killed == before
    # The kills met at least one change that had written some of itself and kept none.
    assert half_done >= 1, f"slowed changes took {times} s"


def test_a_database_that_cannot_be_opened_stops_the_server_and_the_commands(fleet, tmp_path):
    if not fleet.db.endswith(".db"):
        bad = fleet.db.replace("dbname=", "dbname=missing_")
        expected = 'cannot open the database: connection to server on socket'
    else:
        bad = str(tmp_path)  # a folder
        expected = f"cannot open the database {tmp_path}: unable to open database file"
    fleet.db = bad
    out = fleet.command("sets", check=False)
    assert out.returncode == 1 and out.stderr.startswith(f"kelpd-store: {expected}"), out.stderr
    serve = subprocess.run(
        ["nsenter", f"--net=/proc/{fleet.place.pid}/ns/net", "--", *fleet.serve_command()],
        capture_output=True, text=True, timeout=BOUND, stdin=subprocess.DEVNULL)
    assert serve.returncode == 1
    assert serve.stderr.split(" ", 2)[2].startswith(f"kelpd-store: {expected}"), serve.stderr


def test_a_database_broken_while_serving_gives_503_never_a_set(sqlite_fleet):
    fleet = sqlite_fleet
    fleet.publish("v1", patch_set(1))
    fleet.command("default", "v1")
    fleet.start()
    assert fleet.ask("HU-1")[0] == 200
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(fleet.db + suffix):
            with open(fleet.db + suffix, "r+b") as f:
                f.write(b"\0garbage" * 4096)
    status, body = fleet.ask("HU-2")
    assert (status, body) == (503, {"error": "the store cannot answer now"})
    assert "patches" not in body
    assert fleet.request_lines()[-1].split(" ", 1)[1].startswith(
        'POST /v1/patches 503 unit "HU-2" database: ')


@contextlib.contextmanager
def units_table_held(fleet, postgres_bin):
    """Another writer holds the units table (a SQLite write lock, or a PostgreSQL table
    lock) until the block ends."""
    if fleet.db.endswith(".db"):
        holder = sqlite3.connect(fleet.db, isolation_level=None)
        holder.execute("BEGIN IMMEDIATE")
        holder.execute("UPDATE units SET asks = asks")
        try:
            yield
        finally:
            holder.execute("ROLLBACK")
            holder.close()
        return
    holder = subprocess.Popen(
        [postgres_bin / "psql", fleet.db, "-q", "-c",
         "BEGIN; LOCK TABLE units IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(60);"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    def sleeper(call):
        return subprocess.run([postgres_bin / "psql", fleet.db, "-tA", "-c",
                               f"SELECT {call} FROM pg_stat_activity WHERE wait_event = 'PgSleep'"],
                              capture_output=True, text=True).stdout
    try:
        eventually(lambda: "LOCK TABLE units" in sleeper("query"), "the lock taken")
        yield
    finally:
        sleeper("pg_terminate_backend(pid)")  # its server process holds the lock, not psql
        holder.wait(timeout=BOUND)


def test_a_database_held_by_another_writer_gives_503_in_time_and_then_serves(fleet):
    from kelpsim.postgres import postgres_bin
    fleet.publish("v1", patch_set(1))
    fleet.command("default", "v1")
    fleet.start()
    assert fleet.ask("HU-1")[0] == 200
    with units_table_held(fleet, postgres_bin()):
        # Answered while the lock is still held: the database's wait is bounded (5 s)
        # inside the request's (10 s), and the store does not wait for the lock to go.
        assert fleet.ask("HU-1") == (503, {"error": "the store cannot answer now"})
    assert fleet.ask("HU-1") == (200, {"patches": patch_set(1)})
