"""The working folder is root's, inside /data/local/tmp, which the shell user (uid 2000, a
real user of this machine here) owns and may rename in. Whatever that user puts in the
folder's place, a folder of its own full of planted names or a link to a folder of
root's, and at whatever step of a bring-up, a tear-down, a death's diagnostics or an
upgrade run: root writes, starts and runs nothing there, reads no marker from it, and
goes on in its own folder; a process started after the swap refuses the replacement."""

import os
import re
import stat
import subprocess
from pathlib import Path

import pytest

from kelpsim import hotspot
from kelpsim.hotspot import HotspotDriver
from kelpsim.scenes import ADOPTED, leave_hotspot_up
from kelpsim.shell_user import (OUTER_UID, ShellUserNamespaces, ShellUserUnit, as_shell_user,
                                attack_at, attack_ran, refusal, run_command_as_root)
from kelpsim.sticks import insert_stick, installer_events
from kelpsim.waiting import eventually

pytestmark = pytest.mark.skipif(bool(refusal()), reason=refusal() or "")

W = "/data/local/tmp/kelp"
# Every name that kelpd or a program it starts writes or reads in the folder.
NAMES = ["kelpd.log", "ap.key", "hostapd.conf", "hostapd.pid", "hostapd.log", "dnsmasq.pid",
         "dnsmasq.leases", "dnsmasq.log", "wifi_restore", "ap_held", "apdeath_1.txt",
         "patch_state", "patch.log", "patch.lock", "support_until"]


@pytest.fixture
def unit():
    u = ShellUserUnit()
    yield u
    u.close()


@pytest.fixture
def sim(unit):
    """The conftest's fixtures (daemon, kelpd, the store's) run on this head unit."""
    return unit.sim


class Targets:
    """What a swap's replacement leads to: files of root's outside the working folder
    (mode 0600), and a folder of root's with a control folder and a log of its own. None of
    it may change."""

    def __init__(self, sim):
        self.outside = sim.path.parent / "outside"
        self.outside.mkdir()
        for name in NAMES:
            (self.outside / name).write_text(f"root's own {name}\n")
            (self.outside / name).chmod(0o600)
        self.elsewhere = sim.path.parent / "elsewhere"
        (self.elsewhere / "ctrl").mkdir(parents=True)
        (self.elsewhere / "ctrl/keep").write_text("root's own control file\n")
        (self.elsewhere / "hostapd.log").write_text("root's own log\n")
        (self.elsewhere / "wifi_restore").write_text("1")
        self.before = self.state()

    def state(self):
        return {str(p): (p.read_bytes() if p.is_file() else None, p.lstat().st_mode,
                         p.lstat().st_mtime_ns)
                for base in (self.outside, self.elsewhere) for p in [base, *base.rglob("*")]}

    def assert_unchanged(self):
        assert self.state() == self.before, "a file or folder of root's outside was changed"


def swap_script(targets, kind, unlinked):
    """The shell user's swap: the folder moved to kelp.moved, and in its place a folder of
    its own whose every name but `unlinked` is a link to root's files (with forged
    markers: Wi-Fi was on, a hotspot is held) or a link to a folder of root's."""
    if kind == "link":
        return f'mv "$W" "$W.moved" && ln -s {targets.elsewhere} "$W"'
    unlinked = {"wifi_restore", "ap_held", *unlinked}
    links = " ".join(f'&& ln -s {targets.outside / n} "$W/{n}"'
                     for n in NAMES if n not in unlinked)
    return (f'mv "$W" "$W.moved" && mkdir "$W" && chmod 755 "$W" {links} '
            f'&& printf 1 > "$W/wifi_restore" && printf 1 > "$W/ap_held" && mkdir "$W/ctrl"')


def tree(folder):
    return {str(p.relative_to(folder)): (p.lstat().st_uid, stat.S_IFMT(p.lstat().st_mode))
            for p in folder.rglob("*")}


class Swap:
    """A swap of the working folder by the shell user, and what it may not change."""

    def __init__(self, sim, kind, unlinked=(), then=""):
        """`then`: what the shell user does in its folder after the swap."""
        self.sim, self.kind = sim, kind
        self.targets = Targets(sim)
        self.script = swap_script(self.targets, kind, unlinked) + then
        self.moved = Path(f"{sim.work()}.moved")

        self.program = None
        self.planted = None  # the replacement as the shell user left it, once known

    def now(self):
        """The swap, from outside, at once."""
        as_shell_user(f'W="{self.sim.work()}"\n{self.script}')
        if self.kind == "folder":
            self.planted = tree(self.sim.work())

    def at(self, program):
        """The swap, inside the namespaces, at the next call of `program`."""
        attack_at(self.sim, program, self.script)
        self.program = program

    def happened(self):
        if self.program:
            assert attack_ran(self.sim, self.program), f"no call of {self.program}"
            out = self.sim.path / f"sim/state/attack.{self.program}.out"
            assert out.read_text() == "", "the shell user's swap failed"
        assert self.moved.is_dir() and os.path.lexists(self.sim.work())

    def assert_nothing_reached_the_replacement(self):
        self.targets.assert_unchanged()
        if self.kind == "folder":
            now = tree(self.sim.work())
            assert all(uid == OUTER_UID for uid, _ in now.values()), f"root's files in it: {now}"
            assert self.planted is None or now == self.planted

    def log(self):
        """The event log's messages, from the folder kelpd works in."""
        f = self.moved / "kelpd.log"
        text = self.sim.unroot(f.read_text(errors="replace")) if f.exists() else ""
        return [line[21:] for line in text.splitlines()]


KINDS = ["folder", "link"]
MOVED = (f"{W} no longer leads to the folder kelpd opened at its start (moved or replaced); "
         "kelpd works on in that folder only")
BRING_UP_STEPS = ["before", "settings", "busybox", "svc", "ip", "hostapd", "hostapd_cli",
                  "dnsmasq", "iptables"]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("step", BRING_UP_STEPS)
def test_a_swap_at_any_step_of_a_bring_up_leaves_the_hotspot_in_roots_own_folder(
        sim, kind, step):
    swap = Swap(sim, kind)
    with HotspotDriver(sim, namespaces=ShellUserNamespaces()) as driver:
        if step == "before":
            driver.ask("state")  # the driver has opened its folder
            swap.now()
        else:
            swap.at(step)
        answer = driver.bring_up()
        swap.happened()
        assert answer.startswith("ok "), answer
        assert driver.ask("ap_healthy") == "true"
    assert swap.log().count(MOVED) == 1

    moved = swap.moved
    key = (moved / "ap.key").read_text()
    assert f"wpa_passphrase={key}" in (moved / "hostapd.conf").read_text().splitlines()
    for name in ("hostapd.pid", "dnsmasq.pid", "hostapd.log", "dnsmasq.log", "wifi_restore",
                 "ap_held"):
        assert stat.S_ISREG((moved / name).lstat().st_mode), name
    assert (moved / "ctrl/wlan0").exists(), "hostapd's control socket in the moved folder"
    assert (moved / "wifi_restore").read_text() == "1"
    assert "keeping the Wi-Fi state saved before it" not in swap.log(), "a forged ap_held"
    # The programs called after the swap reached the folder that moved (a call's line shows
    # where its paths led when it was made), never the replacement.
    calls = sim.calls()
    after = calls if step == "before" else calls[calls.index(next(
        c for c in calls if c.split()[0] == step)) + 1:]
    named = [c for c in after if "/data/local/tmp/" in c]
    assert named and all(f"{W}/" not in c for c in named), named
    assert f"hostapd_cli -p {W}.moved/ctrl -i wlan0 status" in calls
    swap.assert_nothing_reached_the_replacement()


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("step", ["before", "iptables", "busybox", "ip"])
def test_a_swap_at_any_step_of_a_tear_down_reads_the_wifi_state_from_roots_own_folder(
        sim, kind, step):
    hotspot.set_client_wifi(sim, False)
    swap = Swap(sim, kind)
    with HotspotDriver(sim, namespaces=ShellUserNamespaces()) as driver:
        assert driver.bring_up().startswith("ok ")
        assert (sim.work("wifi_restore")).read_text() == "0"
        sim.clear_calls()
        if step == "before":
            swap.now()
        else:
            swap.at(step)
        driver.tear_down()
        swap.happened()

    assert "svc wifi enable" not in sim.calls(), "the forged wifi_restore was read"
    assert swap.log()[-1] == "head unit Wi-Fi was off before the hotspot; leaving it off"
    assert not (swap.moved / "ap_held").exists()
    assert hotspot.client_wifi(sim) == ("0", "stopped")
    swap.assert_nothing_reached_the_replacement()


@pytest.mark.parametrize("kind", KINDS)
def test_a_death_after_a_swap_leaves_its_diagnostics_in_roots_own_folder(sim, daemon, kind):
    leave_hotspot_up(sim)
    swap = Swap(sim, kind)
    d = daemon(namespaces=ShellUserNamespaces())
    d.wait_log(ADOPTED)
    swap.now()

    up_before = swap.log().count("AP ENABLED on 5745 MHz")  # the ap-up's
    hotspot.kill_process(sim, "hostapd")
    eventually(lambda: swap.log().count("AP ENABLED on 5745 MHz") > up_before,
               "the hotspot restarted")
    log = swap.log()
    assert f"AP died (#1); saving diagnostics to {W}/apdeath_1.txt" in log
    diagnostics = swap.moved / "apdeath_1.txt"
    assert stat.S_ISREG(diagnostics.lstat().st_mode) and "dmesg" in sim.calls()
    assert diagnostics.read_text(), "the diagnostics, in root's own file"
    swap.assert_nothing_reached_the_replacement()


@pytest.mark.parametrize("kind, why", [("folder", r"is owned by uid \d+"),
                                       ("link", "is a symbolic link")])
def test_a_command_started_after_a_swap_refuses_the_replacement(sim, kind, why):
    swap = Swap(sim, kind)
    swap.now()
    up = run_command_as_root(sim, ["ap-up"])
    assert up.returncode == 1
    err = sim.unroot(up.stderr)
    assert re.search(rf"^\S+ \S+ {W} {why}; kelpd keeps none of its files there$", err, re.M), err
    assert re.search(rf"^AP failed: {W} {why}$", err, re.M), err
    assert not any(c.startswith(("hostapd", "dnsmasq", "svc")) for c in sim.calls())
    swap.assert_nothing_reached_the_replacement()


SCRIPT = """#!/bin/sh
touch "$KELPD_ROOT/sim/ran-$(id -u)"
"""


def test_an_upgrade_after_a_swap_never_runs_the_shell_users_script(sim, upgrade_store,
                                                                   upgrade_driver):
    swap = Swap(sim, "folder", unlinked=("patch_state", "patch.lock"),
                then=(f' && printf wanted > "$W/patch_state" && printf \'{SCRIPT}\' > '
                      '"$W/kelp.sh" && chmod 755 "$W/kelp.sh"'))
    swap.now()

    out = upgrade_driver()
    assert out.returncode == 1
    assert re.search(rf"failed: {W} is owned by uid \d+$", sim.unroot(out.stderr.decode()),
                     re.M), out.stderr
    assert not list((sim.path / "sim").glob("ran-*")), "the shell user's kelp.sh ran"
    assert upgrade_store.requests == []
    swap.assert_nothing_reached_the_replacement()


@pytest.mark.parametrize("owner, mode, why", [
    ("shell", 0o755, "is owned by uid {uid}, not root"),
    ("root", 0o775, "is writable by group or others"),
    ("root", 0o757, "is writable by group or others"),
    ("link", 0o755, "is a symbolic link"),
])
def test_a_patch_script_another_user_could_have_written_is_not_run(
        sim, upgrade_store, upgrade_driver, owner, mode, why):
    sim.write(f"{W}/patch_state", "wanted")
    script = sim.work("kelp.sh")
    script.unlink()
    written = sim.path.parent / "kelp.sh" if owner == "link" else script
    written.write_text(SCRIPT)
    written.chmod(mode)
    if owner == "link":
        os.symlink(written, script)
    if owner == "shell":
        os.chown(script, OUTER_UID, OUTER_UID)

    out = upgrade_driver()
    assert out.returncode == 1
    [line] = [x for x in sim.unroot(out.stderr.decode()).splitlines() if x.startswith("failed:")]
    # The shell user's id as the driver's namespaces see it.
    uid = re.search(r"uid (\d+)", line).group(1) if owner == "shell" else ""
    want = f"kelp.sh not run: {W}/kelp.sh {why.format(uid=uid)}"
    assert line == f"failed: {want}" and uid != "0"
    assert sim.unroot(sim.read(f"{W}/patch_state")) == f"error: {want}\n"
    assert not list((sim.path / "sim").glob("ran-*")), "the script ran"


HOLD_LOCKS = """
import fcntl, os, sys
folder = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
fcntl.flock(folder, fcntl.LOCK_EX)
try:
    fcntl.flock(os.open(sys.argv[1] + "/ap.key.lock", os.O_RDWR | os.O_CREAT, 0o600),
                fcntl.LOCK_EX)
    print("ap.key.lock held", flush=True)
except OSError as e:
    print(f"ap.key.lock: {e.strerror}", flush=True)
sys.stdin.read()
"""


def test_no_lock_the_shell_user_can_take_holds_up_a_first_bring_up(sim):
    holder = subprocess.Popen(
        ["setpriv", f"--reuid={OUTER_UID}", f"--regid={OUTER_UID}", "--clear-groups",
         "/usr/bin/python3", "-c", HOLD_LOCKS, str(sim.work())],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "ap.key.lock: Permission denied\n"
        with HotspotDriver(sim) as driver:
            answer = driver.bring_up()
        key = sim.work("ap.key").read_text()
        assert answer.startswith(f"ok ssid=HondaAA-C37E key={key} ") and len(key) == 16
        assert "sleep_ms 50" not in sim.calls(), "waited for a lock"
        assert stat.S_IMODE(sim.work("ap.key.lock").stat().st_mode) == 0o600
    finally:
        holder.stdin.close()
        holder.wait(timeout=10)


def test_a_stick_after_a_swap_is_judged_and_recorded_in_roots_own_folder(sim, daemon):
    # The replacement claims the stick's version is installed and its start already made.
    swap = Swap(sim, "folder", unlinked=("installed.version", "stick_attempts"),
                then=(' && printf 2.0 > "$W/installed.version"'
                      f' && printf "{sim.boot_id()}\\n2.0" > "$W/stick_attempts"'))
    daemon(namespaces=ShellUserNamespaces()).wait_log(lambda m: " serving on " in m, what="the banner")
    swap.now()

    insert_stick(sim, "/mnt/usbdrive1", "2.0")
    eventually(lambda: "install stick 2.0 in /mnt/usbdrive1; starting its installer"
               in swap.log(), "the installer's start")
    eventually(lambda: "finished /mnt/usbdrive1" in installer_events(sim), "the installer's end")
    assert (swap.moved / "stick_attempts").read_text() == f"{sim.boot_id()}\n2.0"
    swap.assert_nothing_reached_the_replacement()


def test_support_open_after_a_swap_keeps_the_rule_while_the_hotspot_runs(sim):
    assert run_command_as_root(sim, ["ap-up"]).returncode == 0
    assert hotspot.port_rule_present(sim)
    swap = Swap(sim, "folder", unlinked=("hostapd.pid", "support_until"))
    swap.now()

    opened = run_command_as_root(sim, ["support-open"])
    assert opened.returncode == 0
    assert hotspot.port_rule_present(sim), "port 5555 opened while the hotspot runs"
    swap.assert_nothing_reached_the_replacement()
