"""The event log can be neither wedged nor wiped: a standard error that nobody reads
stalls no thread, one noisy peer cannot rotate the history out, and no program output or
message makes a line that dwarfs the log."""

import fcntl
import os
import re
import subprocess

import pytest

from kelpsim import eventually, wire
from kelpsim.build import helper_program
from kelpsim.daemon import HiddenProcNamespaces, Namespaces
from kelpsim.phone import BANNER, Phone, quick_head_unit
from kelpsim.waiting import BOUND

MISSED = re.compile(r"^\S+ \S+ standard error missed (\d+) log line\(s\), which are in kelpd.log$")
# A sanitizer reads /proc/self for itself and reports when it cannot.
WANTS_PROC = pytest.mark.skipif(bool(os.environ.get("KELPD_SANITIZED")),
                                reason="a sanitized build needs /proc/self")


def fill(w):
    """Fills the pipe to its last byte."""
    fcntl.fcntl(w, fcntl.F_SETFL, os.O_NONBLOCK)
    try:
        while True:
            os.write(w, b"x" * 512)
    except BlockingIOError:
        pass
    fcntl.fcntl(w, fcntl.F_SETFL, 0)


def full_pipe(size):
    """A pipe already full, whose reader never reads until the test says so."""
    r, w = os.pipe()
    fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, size)
    fill(w)
    return r, w


def read_available(fd):
    fcntl.fcntl(fd, fcntl.F_SETFL, os.O_NONBLOCK)
    chunks = []
    try:
        while chunk := os.read(fd, 65536):
            chunks.append(chunk)
    except BlockingIOError:
        pass
    return b"".join(chunks).decode(errors="replace")


@pytest.mark.parametrize("namespaces, pipe_size", [
    (Namespaces(), 4096),
    # Standard error cannot be reopened without blocking, so kelpd writes only while poll
    # calls the pipe writable: while one of its buffers is free. With only one buffer, a
    # drained pipe would take the missed-lines note and drop the line after it.
    pytest.param(HiddenProcNamespaces(), 65536, marks=WANTS_PROC),
], ids=["reopened", "proc-hidden"])
def test_unread_standard_error_stalls_nothing_and_the_file_gets_every_line(
        sim, daemon, namespaces, pipe_size):
    quick_head_unit(sim)
    r, w = full_pipe(pipe_size)
    with os.fdopen(w, "wb", buffering=0) as stderr:
        d = daemon(stderr=stderr, namespaces=namespaces)
    try:
        d.wait_log(BANNER)
        phone = Phone(d, phone_id="PIXEL-7-0042").dial()
        phone.set_up()
        phone.ping()
        phone.project()
        d.wait_log("<- ConnectStatus status=Some(0) ip=None hint=None")
        in_file = len(sim.log_messages())

        # The reader wakes up: the next line is told how many it missed, then goes through.
        assert read_available(r).strip("x") == "", "nothing got in while the pipe was full"
        phone.hang_up()
        end = f"session end ({phone.peer})"
        seen = []
        eventually(lambda: seen.append(read_available(r)) or end in "".join(seen),
                   "the line on standard error again")
        lines = "".join(seen).splitlines()
        assert [int(m.group(1)) for m in map(MISSED.match, lines) if m] == [in_file]
        assert lines[-1].endswith(end)
    finally:
        os.close(r)


def log_without_proc(sim, message, stderr):
    """Logs one line from a process that finds no /proc/self, so that its standard error
    cannot be reopened; raises when the process is still at it after the common bound."""
    try:
        return subprocess.run(
            [*HiddenProcNamespaces().command(), helper_program("driver/core_driver"), "log",
             message], env=dict(os.environ, KELPD_ROOT=str(sim.path)), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=stderr, timeout=BOUND).returncode
    except subprocess.TimeoutExpired:
        raise AssertionError(f"a line of {len(message)} bytes still waits for standard error "
                             f"after {BOUND:g} s") from None


@WANTS_PROC
def test_standard_error_that_cannot_be_reopened_gets_only_what_it_takes_at_once(sim):
    r, w = full_pipe(65536)
    last_line = lambda: sim.log_text().splitlines(keepends=True)[-1]
    try:
        assert log_without_proc(sim, "dropped", w) == 0
        assert sim.log_messages() == ["dropped"]
        assert read_available(r).strip("x") == ""

        long = "y" * 3 * 4096  # more than one write of a pipe's atomic size
        assert log_without_proc(sim, long, w) == 0
        assert read_available(r) == last_line()

        # One free buffer takes the line's first write; the rest is kept for the process's
        # next line instead of being waited for.
        fill(w)
        os.read(r, 4096)
        assert log_without_proc(sim, long, w) == 0
        assert read_available(r).lstrip("x") == last_line()[:4096]
    finally:
        os.close(r)
        os.close(w)


@pytest.mark.skipif(os.environ.get("KELPD_SANITIZED") == "thread",
                    reason="200,000 frames take TSan's kelpd longer than the waits allow")
def test_flood_of_unexpected_frames_leaves_the_history_in_place(sim, kelpd_serve):
    phone = Phone(kelpd_serve, phone_id="PIXEL-7-0042").dial()
    phone.expect("VersionRequest")
    flood = wire.encode_frame(0x7777, b"") * 100_000
    phone.sock.sendall(flood)  # before the version exchange ...
    phone.answer_version()
    phone.request_info()
    phone.expect("StartRequest")
    phone.expect("InfoResponse")
    phone.sock.sendall(flood)  # ... and while served
    phone.ping()  # every frame before it has been read
    phone.hang_up()
    kelpd_serve.wait_log(f"199936 more unexpected frame(s) not logged ({phone.peer})")

    log = sim.log_messages()
    assert log[0] == BANNER
    assert not sim.work("kelpd.log.1").exists()
    unexpected = [m for m in log if m.startswith("<- ") and "(30583)" in m]
    assert len(unexpected) == 64
    Phone(kelpd_serve).dial().set_up()


def test_many_sessions_of_unexpected_frames_log_a_minutes_share_of_them(sim, kelpd_serve):
    """Each session stays under its own share; all of them together still log no more
    than 64 such lines a minute."""
    sessions = 30
    for _ in range(sessions):
        phone = Phone(kelpd_serve).dial()
        phone.expect("VersionRequest")
        phone.sock.sendall(wire.encode_frame(0x7777, b"") * 10)
        phone.ping()  # every frame before it has been read
        phone.hang_up()
    eventually(lambda: sim.log_messages().count("phone hung up during version exchange")
               == sessions, "every session's end")
    unexpected = [m for m in sim.log_messages() if m == "<- ? (30583) before version"]
    assert len(unexpected) == 64


def peak_rss_kib(core_driver_args, sim):
    """Runs the core driver and returns its result and its peak resident size."""
    # GNU time starts the driver from its own small process: a child forked from this
    # interpreter would count the interpreter's pages as its own peak.
    report = sim.path / "driver-peak"
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report),
                           helper_program("driver/core_driver"), *core_driver_args],
                          env=dict(os.environ, KELPD_ROOT=str(sim.path)),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    return proc.returncode, proc.stdout, int(report.read_text().split()[-1])


def test_endless_output_is_kept_in_part_and_its_log_line_cut(sim):
    printing = "head -c 67108864 /dev/zero | tr '\\0' a"
    status, _, peak = peak_rss_kib(["run-logged", printing], sim)
    assert status == 0
    assert peak < 48 * 1024, f"peak {peak} KiB for 64 MB of output"

    (line,) = sim.log_messages()
    head = f"$ {printing} -> 0 [66060288 bytes of output not kept]: "
    assert line.startswith(head)
    match = re.fullmatch(r"(a+) \[(\d+) more bytes cut\]", line.removeprefix(head))
    assert match, line[-200:]
    assert len(head) + len(match.group(1)) == 16384
    assert int(match.group(2)) == (1 << 20) - len(match.group(1))

    status, out, _ = peak_rss_kib(["run-quiet", printing], sim)
    assert out.decode().split("\n", 1) == ["0", "a" * (1 << 20)]


def test_outside_text_enters_the_log_escaped_by_one_rule(sim, kelpd_serve, core_driver):
    phone = Phone(kelpd_serve, phone_id="PIXEL-\u009b\u202e\u2028Z").dial()
    phone.set_up()
    kelpd_serve.wait_log(lambda m: m.startswith("<- VersionResponse"))
    result = core_driver("run-logged", "printf 'a\\000b\\302\\205c\\033[2J'")
    assert result.returncode == 0

    raw = sim.work("kelpd.log").read_bytes()
    for hidden in ("\u009b", "\u202e", "\u2028", "\u0085", "\x1b", "\x00"):
        assert hidden.encode() not in raw, f"{hidden!r} reached the log raw"
    log = sim.log_messages()
    assert "<- VersionResponse 1.7 status=Some(0) phone=\u2026\\u{9b}\\u{202e}\\u{2028}Z" in log
    assert log[-1] == "$ printf 'a\\000b\\302\\205c\\033[2J' -> 0: a\\u{0}b\\u{85}c\\u{1b}[2J"
