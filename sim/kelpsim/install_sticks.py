"""kelpd's own sticks (scripts/make-stick) for the simulated head unit, with bounds short
enough for tests, and kelpd builds of other versions for them to carry."""

import subprocess
from pathlib import Path

from kelpsim import real
from kelpsim.build import versioned_binary
from kelpsim.root import MKSH
from kelpsim.waiting import BOUND

MAKE_STICK = Path(__file__).resolve().parents[2] / "scripts/make-stick"
BIN = "/data/local/bin/kelpd"
ENTRY = "/system/etc/init.d/99kelpd"
# The installer waits WAIT seconds for a banner, a serve must then stay up SETTLE
# seconds, and the start-up entry pauses at most MAX_PAUSE between starts.
WAIT, SETTLE, MAX_PAUSE = 10, 3, 2
TIMES = ("--simulated-unit", "--wait", str(WAIT), "--settle", str(SETTLE),
         "--max-pause", str(MAX_PAUSE))
# What an install takes at most, rolled back or not: two serves watched.
INSTALL_BOUND = 2 * (WAIT + SETTLE) + BOUND

# kelpd 2.0 that passes the installer's first run (its usage line) but whose serve
# exits at once.
_EXITS_AT_ONCE = """#!/bin/sh
# KELPD-VERSION=2.0
[ $# -gt 0 ] || { echo "usage: kelpd serve | ap-up [SECS]" >&2; exit 0; }
exit 1
"""


def make_stick(root, mount, *options):
    """A stick at `mount` of the head unit `root`, made by make-stick with `options`."""
    done = subprocess.run([str(MAKE_STICK), str(root.file(mount)), *TIMES, *options],
                          capture_output=True, text=True, timeout=2 * BOUND)
    if done.returncode != 0:
        raise RuntimeError(f"make-stick: {done.stderr}")
    return root.file(mount)


def kelpd_of(root, version):
    """kelpd as a build of `version` would be, in the head unit's test folder."""
    return versioned_binary(root.path / f"sim/kelpd-{version}", version)


def exits_at_once(root):
    """A kelpd 2.0 whose serve exits at once, in the head unit's test folder."""
    f = root.path / "sim/kelpd-exits"
    f.write_text(_EXITS_AT_ONCE)
    f.chmod(0o755)
    return f


def install_stick(root, mount, version, program=None):
    return make_stick(root, mount, "--kelpd", str(program or kelpd_of(root, version)))


def with_entry(root, *options):
    """The start-up entry as an install stick of kelpd 1.0 (made with `options`) leaves it."""
    stick = make_stick(root, "/mnt/earlier", "--kelpd", str(kelpd_of(root, "1.0")), *options)
    root.write(ENTRY, (stick / "kelp/99kelpd").read_text(), mode=0o755)


def booting(root, phone_net):
    """The unit at boot (not started yet): its init.d runs the start-up entry with the
    unit's shell, and stays, as init does."""
    return real.real_daemon(root, phone_net, program=MKSH, lasting=True, args=(
        "-c", 'mksh "$1"; while :; do sleep 60; done', "boot", str(root.file(ENTRY))))
