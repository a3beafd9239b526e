"""Runs kelpd inside fresh user, network and PID namespaces of its own, so that every
daemon has its own 127.0.0.1:47800/47801 and cannot reach the real machine's processes."""

import contextlib
import ctypes
import os
import shutil
import socket
import subprocess
import time
from pathlib import Path

from kelpsim.build import binary
from kelpsim.waiting import BOUND, eventually

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)
# A daemon's user namespace maps only root: a socket of any other user shows there as the
# kernel's overflow uid.
OVERFLOW_UID = 65534

# lo must be up before kelpd binds; then exec, so kelpd is PID 1 of its namespace.
_INNER = 'ip link set lo up && exec "$@"'

# PID 1 of ReapingNamespaces: reaps every process that ends; ends when the program does.
_INIT = """
import os, sys
child = os.fork()
if child == 0:
    os.execv(sys.argv[1], sys.argv[1:])
while True:
    pid, status = os.wait()
    if pid == child:
        sys.exit(os.waitstatus_to_exitcode(status))
"""


def kelpd_argv():
    """What starts kelpd: the binary, behind the program of KELPD_EMULATOR when one is set
    (qemu-arm-static for a build for the head unit)."""
    emulator = os.environ.get("KELPD_EMULATOR")
    return ([shutil.which(emulator) or emulator] if emulator else []) + [binary()]


@contextlib.contextmanager
def in_netns(pid):
    """Runs the block in the network namespace of `pid` (this thread only)."""
    own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    target = os.open(f"/proc/{pid}/ns/net", os.O_RDONLY)
    try:
        if _libc.setns(target, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns")
        yield
    finally:
        _libc.setns(own, CLONE_NEWNET)
        os.close(own)
        os.close(target)


@contextlib.contextmanager
def as_fsuid(uid):
    """Files and sockets made in the block (this thread only) belong to `uid`, as another
    local program's would; None leaves them this process's. Takes root."""
    if uid is None:
        yield
        return
    old = _libc.setfsuid(uid)
    if _libc.setfsuid(uid) != uid:
        _libc.setfsuid(old)
        raise PermissionError(f"cannot act as uid {uid}")
    try:
        yield
    finally:
        _libc.setfsuid(old)


class Namespaces:
    """Fresh user, network, PID and mount namespaces for one program, with lo up; the
    program is their PID 1."""

    inner = _INNER

    def command(self):
        """What starts the program (its path and arguments follow) inside them."""
        return ["unshare", "-rnpf", "--mount-proc", "--kill-child", "/bin/sh", "-c", self.inner,
                "sh"]

    def launched(self, proc):
        """Called once `command` runs as `proc`, before the program is waited for."""

    def enter(self, pid):
        """What runs a command (its argv follows) beside the program `pid`: in its
        network namespace (the fakes touch nothing else)."""
        return ["nsenter", f"--net=/proc/{pid}/ns/net", "--"]


class ReapingNamespaces(Namespaces):
    """As Namespaces, but their PID 1 is a small init with the program as its child, as
    on a head unit, where init and not kelpd adopts and reaps orphans."""

    def command(self):
        return super().command() + ["/usr/bin/python3", "-c", _INIT]


class HiddenProcNamespaces(Namespaces):
    """As Namespaces, with an empty read-only folder over /proc in their own mount
    namespace: the program finds no /proc/self, as under a policy that refuses it. The
    head unit's /proc that the program reads is the simulated one under its root."""

    inner = 'mount -t tmpfs -o ro,size=4k kelpd-no-proc /proc && ' + _INNER


class Daemon:
    """One kelpd process (by default `serve`) on a SimRoot."""

    def __init__(self, root, args=("serve",), env=None, program=None, stderr=None, prefix=(),
                 namespaces=None):
        """`stderr`: a file object for the daemon's standard error instead of a file of
        its own; `prefix`: a command run around the namespaces (e.g. prlimit)."""
        self.root = root
        self.namespaces = namespaces or Namespaces()
        self.program = program or binary()
        self.argv = [program] if program else kelpd_argv()
        self.args = list(args)
        self.given_stderr = stderr
        self.prefix = list(prefix)
        self.env = dict(os.environ, KELPD_ROOT=str(root.path), **(env or {}))
        self.proc = None
        self.stderr_path = root.path / "sim" / f"stderr.{len(list(root.path.glob('sim/stderr.*')))}"

    def start(self):
        self._stderr = self.given_stderr or open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(
            [*self.prefix, *self.namespaces.command(), *self.argv, *self.args],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self._stderr)
        try:
            self.namespaces.launched(self.proc)
            self.pid = self._namespace_pid()
        except BaseException:
            self.stop()
            raise
        return self

    def _namespace_pid(self, timeout=BOUND):
        """Pid (as seen here) of the program inside the namespaces, once it runs: then lo
        is up, so its loopback can be used at once. It is their PID 1 or that one's child."""
        def started():
            with contextlib.suppress(OSError, IndexError, ValueError):
                first = children(self.proc.pid)[0]
                for pid in [first] + children(first):
                    argv0 = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0]
                    if argv0 == self.argv[0].encode():
                        return pid
            if self.proc.poll() is not None:
                raise RuntimeError(f"unshare exited with {self.proc.returncode}")
            return None
        return eventually(started, f"{self.program} started inside its namespaces", timeout)

    def stop(self):
        """Ends this daemon (by the pid we started) and everything in its namespace."""
        if self.proc and self.proc.poll() is None:
            # unshare ignores SIGTERM; --kill-child makes its death SIGKILL the namespace's
            # PID 1, and the end of PID 1 ends everything else in it.
            self.proc.kill()
            self.proc.wait()
        if self.proc:
            self.proc.stdout.close()
            if not self.given_stderr:
                self._stderr.close()

    def wait(self, timeout=BOUND):
        return self.proc.wait(timeout=timeout)

    def stderr(self):
        return self.root.unroot(self.stderr_path.read_text(errors="replace"))

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # --- talking to it ----------------------------------------------------------------

    def connect(self, port=47800, timeout=BOUND, uid=None):
        """A TCP connection to 127.0.0.1:port inside the daemon's network namespace; with
        `uid`, made by that user, as another local program's would be."""
        with in_netns(self.pid), as_fsuid(uid):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(timeout)
        s.connect(("127.0.0.1", port))
        return s

    def run(self, args, timeout=2 * BOUND, input=None):
        """Runs another kelpd command beside the daemon (in its network namespace, or in
        whatever more its namespaces' `enter` gives)."""
        return subprocess.run(
            self.namespaces.enter(self.pid) + [*kelpd_argv(), *args],
            env=self.env, capture_output=True, timeout=timeout, input=input)

    # --- waiting ------------------------------------------------------------------------

    def wait_log(self, predicate, timeout=BOUND, what=None):
        """Waits until some event log message satisfies `predicate` (or equals it, when a
        text is given) and returns that message."""
        test = predicate if callable(predicate) else (lambda m: m == predicate)
        what = what or repr(predicate)

        def logged():
            found = next((m for m in self.root.log_messages() if test(m)), None)
            if found is None:
                self.check_running(what)
            return found
        return eventually(logged, f"a log line {what}", timeout,
                          explain=lambda: "log:\n" + self.root.log_text())

    def check_running(self, what):
        """Raises when the daemon has ended: a wait for `what` would be in vain."""
        if self.proc.poll() is not None:
            raise RuntimeError(f"kelpd exited ({self.proc.returncode}) while waiting for "
                               f"{what}; log:\n" + self.root.log_text())


def children(pid):
    """The pids of the process's children, from every one of its threads."""
    found = []
    for task in Path(f"/proc/{pid}/task").iterdir():
        with contextlib.suppress(OSError):
            found += [int(p) for p in (task / "children").read_text().split()]
    return found


def namespace_pids(pid):
    """Every process of the PID namespace that `pid` is in, `pid` among them: what it
    started, and their orphans."""
    own = os.readlink(f"/proc/{pid}/ns/pid")
    found = []
    for entry in Path("/proc").glob("[0-9]*"):
        with contextlib.suppress(OSError):  # ended while we looked
            if os.readlink(entry / "ns/pid") == own:
                found.append(int(entry.name))
    return found


def proc_state(pid):
    """The one-letter state of a process (R, S, Z ...), or None once it is gone."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return stat[stat.rindex(")") + 2]


def proc_status(pid, field):
    """A field of /proc/<pid>/status as an integer, e.g. VmHWM or VmSize in KiB."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise KeyError(f"{field} not in /proc/{pid}/status")


def rss_kib(pid):
    """The program's resident memory in KiB: VmRSS, or under KELPD_EMULATOR the guest's
    alone, the mappings inside the address space that the emulator reserves for it (its
    own code, heap and translation cache lie outside)."""
    if not os.environ.get("KELPD_EMULATOR"):
        return proc_status(pid, "VmRSS")
    base = guest_base(pid)
    total, inside = 0, False
    for line in Path(f"/proc/{pid}/smaps").read_text().splitlines():
        head = line.split()
        if "-" in head[0] and not head[0].endswith(":"):
            start, end = (int(x, 16) for x in head[0].split("-"))
            inside = base <= start and end <= base + GUEST_SPACE
        elif inside and head[0] == "Rss:":
            total += int(head[1])
    return total


GUEST_SPACE = 1 << 32  # a 32-bit guest's


def peak_kib(pid):
    """The program's peak resident memory in KiB: VmHWM, or under KELPD_EMULATOR that less
    the emulator's own resident memory now (which only grows: a close estimate of the
    guest's peak)."""
    peak = proc_status(pid, "VmHWM")
    if not os.environ.get("KELPD_EMULATOR"):
        return peak
    return peak - (proc_status(pid, "VmRSS") - rss_kib(pid))


def guest_base(pid):
    """Where the emulator put the guest's address 0: the mapping of the binary's first
    loaded segment, less that segment's address."""
    program = os.path.realpath(binary())
    with open(program, "rb") as f:
        elf = f.read(4096)
    phoff = int.from_bytes(elf[28:32], "little")
    size, count = int.from_bytes(elf[42:44], "little"), int.from_bytes(elf[44:46], "little")
    loads = [int.from_bytes(elf[at + 8:at + 12], "little") for at in
             range(phoff, phoff + size * count, size)
             if int.from_bytes(elf[at:at + 4], "little") == 1]  # PT_LOAD: its p_vaddr
    first = min(loads) & ~0xFFF
    starts = [int(line.split("-")[0], 16) for line in
              Path(f"/proc/{pid}/maps").read_text().splitlines() if line.endswith(" " + program)]
    return min(starts) - first


def descriptor_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def descriptors(pid):
    """What each open descriptor of the process names ("/dev/null", "socket:[1234]"...);
    none once it is gone."""
    found = {}
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except FileNotFoundError:
        return found
    for fd in fds:
        with contextlib.suppress(FileNotFoundError):  # closed while we looked
            found[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
    return found


O_CLOEXEC = 0o2000000


def inheritable_descriptors(pid):
    """The process's descriptors above standard error that a program it starts would
    keep, as {fd: what it names}: those without close-on-exec."""
    found = {}
    for fd, target in descriptors(pid).items():
        if fd <= 2:
            continue
        with contextlib.suppress(FileNotFoundError):  # closed while we looked
            info = Path(f"/proc/{pid}/fdinfo/{fd}").read_text()
            flags = int(next(line for line in info.splitlines()
                             if line.startswith("flags:")).split()[1], 8)
            if not flags & O_CLOEXEC:
                found[fd] = target
    return found


def thread_count(pid):
    return proc_status(pid, "Threads")


def resting_usage(pid, settle=0.3, timeout=BOUND):
    """(descriptors, threads) of the daemon between two of its commands: a command under
    way (the support refresher looks at the rule as soon as it starts) holds two pipes."""
    usage = lambda: (descriptor_count(pid), thread_count(pid))
    seen = [usage()]

    def settled():
        time.sleep(settle)
        seen.append(usage())
        return seen[-1] if seen[-1] == seen[-2] else None
    return eventually(settled, "descriptors and threads settled", timeout,
                      explain=lambda: f"the last two looks: {seen[-2]} then {seen[-1]}")


def empty_namespace(root, secs=600):
    """Namespaces with no kelpd in them (a placeholder sleeps as their PID 1, for `secs`
    at most, in case nothing stops it), for tests that need a loopback of their own."""
    return Daemon(root, args=(str(secs),), program="/bin/sleep")


def run_command(root, args, timeout=2 * BOUND, env=None):
    """Runs a one-shot kelpd command in fresh namespaces of its own."""
    full_env = dict(os.environ, KELPD_ROOT=str(root.path), **(env or {}))
    return subprocess.run(
        ["unshare", "-rnpf", "--mount-proc", "/bin/sh", "-c", _INNER, "sh", *kelpd_argv(), *args],
        env=full_env, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)
