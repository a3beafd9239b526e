"""The head unit's shell user (uid 2000), who owns /data/local/tmp, as a real non-root
user of this machine: a simulated head unit whose /data/local/tmp belongs to it, with no
sticky bit, as on a unit; the daemon's namespaces, whose user namespace maps it, so that
a fake can act as it at a given call (knob attack.NAME, sim/fakes/lib.sh); and what it
does from outside, as this machine's user of the same id."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

from kelpsim.daemon import kelpd_argv
from kelpsim.real import ID_MAP, MappedNamespaces, write_id_map
from kelpsim.root import WORK_DIR, SimRoot
from kelpsim.waiting import BOUND

SHELL_UID = 2000
OUTER_UID = 100000 + SHELL_UID  # the shell user as this machine sees it (ID_MAP)
assert f"1 {100000 + 1} 65535" in ID_MAP
PARENT = str(Path(WORK_DIR).parent)


def refusal():
    """Why this process cannot play the shell user, or None: mapping a second id into the
    namespaces and switching to it need the machine's own root."""
    lines = [line.split() for line in Path("/proc/self/uid_map").read_text().splitlines()]
    if os.geteuid() == 0 and any(int(inner) == 0 and int(count) > 165535
                                 for inner, _, count in lines):
        return None
    return ("the shell user is a second user of this machine: mapping it into the "
            "namespaces and acting as it needs the machine's own root (sudo)")


# The daemon's namespaces, in which the shell user is a user of its own.
ShellUserNamespaces = MappedNamespaces


def run_command_as_root(sim, args):
    """A one-shot kelpd command in ShellUserNamespaces of its own: root there may write
    in the shell user's folders, as on a unit."""
    namespaces = ShellUserNamespaces()
    proc = subprocess.Popen(namespaces.command() + [*kelpd_argv(), *args],
                            env=dict(os.environ, KELPD_ROOT=str(sim.path)),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        write_id_map(proc)  # the command waits for it, however quickly it then ends
        out, err = proc.communicate(timeout=2 * BOUND)
    except BaseException:
        proc.kill()
        proc.wait()
        raise
    return subprocess.CompletedProcess(args, proc.returncode, out, err)


class ShellUserUnit:
    """A SimRoot in a folder that the shell user can reach, its /data/local/tmp the shell
    user's (mode 0771, as on a unit). Removed by close()."""

    def __init__(self):
        self.base = Path(tempfile.mkdtemp(prefix="kelp-shell-user."))
        self.base.chmod(0o711)
        self.sim = SimRoot(self.base / "root")
        for folder in [self.sim.path, *self.sim.file(PARENT).parents]:
            if folder == self.base or self.base in folder.parents:
                folder.chmod(folder.stat().st_mode | 0o011)
        parent = self.sim.file(PARENT)
        os.chown(parent, OUTER_UID, OUTER_UID)
        parent.chmod(0o771)

    def close(self):
        shutil.rmtree(self.base, ignore_errors=True)


def as_shell_user(script, check=True, **kw):
    """Runs the shell text as the shell user, on this machine (the simulated unit's files
    are this machine's)."""
    result = subprocess.run(
        ["setpriv", f"--reuid={OUTER_UID}", f"--regid={OUTER_UID}", "--clear-groups",
         "/bin/sh", "-c", script], capture_output=True, text=True, timeout=2 * BOUND, **kw)
    if check and result.returncode != 0:
        raise RuntimeError(f"the shell user's {script!r} -> {result.returncode}: "
                           f"{result.stdout}{result.stderr}")
    return result


def attack_at(sim, program, script):
    """The shell user runs the shell text once, inside the daemon's namespaces (which must
    be ShellUserNamespaces), when `program` is next called, before the fake does anything.
    $W in it is the working folder's path."""
    sim.set_knob(f"attack.{program}", f'W="{sim.work()}"\n{script}\n')


def attack_ran(sim, program):
    return (sim.path / "sim/state" / f"attack.{program}.ran").exists()
