#!/usr/bin/python3
"""What an idle daemon costs: `kelpd serve` left alone in the simulated head unit, first
with the hotspot down, then with the hotspot up (adopted from an earlier `ap-up`, a phone
holding Android Auto so that the idle take-down does not end it). For each phase: CPU
seconds of kelpd itself and of the commands it started, the shell commands started (by
command text), the head-unit programs run, and kelpd's peak RSS; then, beside it, the CPU
of bench/idle_floor (a plain C loop) doing, for as long and in the same head unit, the
looks and programs that an idle daemon must make in that phase, each at its own rate.

In the simulator the head unit's programs are shell scripts, so the children's CPU is
the simulator's; the command counts are the head unit's. Run by hand:

    /usr/bin/python3 bench/idle_cost.py [--seconds 300]
"""

import argparse
import collections
import contextlib
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "sim"))

from kelpsim import Daemon, SimRoot, proc_status, run_command  # noqa: E402
from kelpsim.androidauto import AndroidAuto  # noqa: E402
from kelpsim.phone import SERVING  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
FLOOR = Path(__file__).resolve().parents[1] / "build/default/bench/idle_floor"

# Stands in for /system/bin/sh: notes the command line, then runs the real shell.
COUNTING_SHELL = """#!/bin/sh
[ "$1" = -c ] && printf '%s\\n' "$2" >> "$KELPD_ROOT/sim/shell.log"
exec /bin/sh "$@"
"""


def children_cpu(pid):
    """CPU seconds of the children that the process has waited for, /proc/<pid>/stat."""
    text = Path(f"/proc/{pid}/stat").read_text()
    cutime, cstime = (int(f) for f in text[text.rindex(")") + 2:].split()[13:15])
    return (cutime + cstime) / TICKS


def thread_cpu(pid):
    """CPU seconds of each of the process's threads by name, from the scheduler's
    nanosecond counts (finer than the clock ticks of /proc/<pid>/stat)."""
    out = collections.Counter()
    for task in Path(f"/proc/{pid}/task").iterdir():
        with contextlib.suppress(OSError):
            name = (task / "comm").read_text().strip()
            out[name] += int((task / "schedstat").read_text().split()[0]) / 1e9
    return out


def measure(name, phase, root, seconds, ready):
    shell_log = root.path / "sim/shell.log"
    with Daemon(root) as d:
        d.wait_log(ready, timeout=10)
        # The start-up (banner, adoption) is not idle cost; count from the first cycle on.
        time.sleep(1)
        shell_log.write_text("")
        root.clear_calls()
        cpu0, threads0, t0 = children_cpu(d.pid), thread_cpu(d.pid), time.monotonic()
        time.sleep(seconds)
        cpu1, threads1, t1 = children_cpu(d.pid), thread_cpu(d.pid), time.monotonic()
        programs = len(root.calls())
        rss = proc_status(d.pid, "VmHWM")
        log = d.root.log_messages()
    commands = collections.Counter(shell_log.read_text().splitlines())
    wall = t1 - t0
    own = sum(threads1.values()) - sum(threads0.values())
    children = cpu1 - cpu0
    print(f"\n== {name}: {wall:.0f} s idle")
    print(f"kelpd CPU               {own:8.3f} s  ({100 * own / wall:.3f} % of one core)")
    for thread, secs in sorted(threads1.items(), key=lambda kv: threads0[kv[0]] - kv[1]):
        print(f"  {secs - threads0[thread]:10.4f} s  thread {thread}")
    print(f"its commands' CPU       {children:8.3f} s  (simulated programs)")
    print(f"shell commands started  {sum(commands.values()):8d}  "
          f"({60 * sum(commands.values()) / wall:.1f} a minute)")
    print(f"head-unit programs run  {programs:8d}")
    print(f"peak RSS                {rss:8d} KiB")
    for command, n in commands.most_common():
        print(f"  {n:6d}  {root.unroot(command)}")
    unexpected = [m for m in log if "taking the AP down" in m or "PANIC" in m]
    if unexpected:
        print("  (unexpected during the run: " + "; ".join(unexpected) + ")")
    figures = {"core_percent": 100 * own / wall, "peak_rss_kib": rss,
               "commands_a_minute": 60 * sum(commands.values()) / wall}
    if FLOOR.exists():
        figures["floor_core_percent"] = floor_percent(root, seconds, phase)
        print(f"the same work in plain C    {figures['floor_core_percent']:.3f} % of one core "
              f"(kelpd {figures['core_percent'] / figures['floor_core_percent']:.2f}x)")
    return figures


def floor_percent(root, seconds, phase):
    """The core share of bench/idle_floor doing an idle daemon's work of `phase` (down or
    up) in the same head unit, with the environment that the daemon had."""
    out = subprocess.run([str(FLOOR), str(seconds), str(root.path), phase], check=True,
                         capture_output=True, text=True,
                         env=dict(os.environ, KELPD_ROOT=str(root.path))).stdout
    cpu, floor_wall = map(float, out.split())
    return 100 * cpu / floor_wall


def fresh_root(base, name):
    root = SimRoot(Path(base) / name)
    sh = root.path / "system/bin/sh"
    sh.unlink()
    sh.write_text(COUNTING_SHELL)
    sh.chmod(0o755)
    return root


def both_phases(seconds):
    """The figures of the hotspot-down phase, then of the hotspot-up one."""
    with tempfile.TemporaryDirectory(prefix="kelpd-idle-") as base:
        down = fresh_root(base, "down")
        idle_down = measure("hotspot down", "down", down, seconds,
                            lambda m: m.startswith(SERVING))

        up = fresh_root(base, "up")
        made = run_command(up, ["ap-up"])
        assert made.returncode == 0, made.stderr.decode()
        AndroidAuto(up).connect_phone()
        idle_up = measure("hotspot up", "up", up, seconds,
                          "adopting running AP with a live Android Auto session")
    return idle_down, idle_up


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=300)
    both_phases(parser.parse_args().seconds)


if __name__ == "__main__":
    main()
