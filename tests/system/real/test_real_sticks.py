"""kelpd's own install and uninstall sticks (scripts/make-stick) on the real programs' head
unit: kelpd serve runs from the unit's binary path, sees the stick and starts its
recovery.sh, which the real mksh runs with the real busybox, inside the test's
namespaces; their PID 1 outlives kelpd serve, as a unit's init does."""

import hashlib
import os
import shutil
import subprocess
import tempfile
import uuid
from pathlib import Path

import pytest

from kelpsim import BOUND, eventually, hotspot, real
from kelpsim.build import emulated, versioned_binary
from kelpsim.install_sticks import (BIN, ENTRY, INSTALL_BOUND, MAX_PAUSE, SETTLE, booting, exits_at_once,
                                    install_stick, kelpd_of, make_stick, with_entry)
from kelpsim.phone import quick_head_unit
from kelpsim.real import RealPhone
from kelpsim.shell_user import OUTER_UID, as_shell_user
from kelpsim.sticks import remove_stick

from test_real_hotspot import ADDRESS

# The stick's installer starts the installed binary itself, through the unit's shell.
pytestmark = pytest.mark.skipif(emulated(), reason="an installed ARM kelpd is started by the "
                                "stick's scripts, which this machine runs only natively")

INIT_RC = "/system/etc/init/kelpd.rc"
STICK = "/mnt/usbdrive1"
AGAIN = "to try again, use a stick of another VERSION, or reboot with this one in"


def serving(version):
    return f"kelpd {version} serving on 127.0.0.1:47800"


def resum(stick):
    """SHA1SUMS made again over the stick's files, as a stick made by hand would have."""
    sums = stick / "kelp/SHA1SUMS"
    names = [line.split("  ", 1)[1] for line in sums.read_text().splitlines()]
    sums.write_text("".join(f"{digest(stick / n)}  {n}\n" for n in names))


def digest(path):
    return hashlib.sha1(Path(path).read_bytes()).hexdigest()


def install_log(stick):
    f = stick / "kelp/install.log"
    return [line[21:] for line in f.read_text().splitlines()] if f.exists() else []


class Unit:
    """A unit with kelpd 1.0 installed at BIN and its serve started from there, as the
    unit's start-up does; `boot` cuts the power and starts the unit again."""

    def __init__(self, sim, phone_net):
        self.sim = sim
        self.phone_net = phone_net
        self.booted_at = 0
        versioned_binary(sim.file(BIN), "1.0")
        sim.write("/data/local/tmp/kelp/installed.version", "1.0\n")
        quick_head_unit(sim)
        self.started(real.real_daemon(sim, phone_net, program=str(sim.file(BIN)),
                                      lasting=True).start())
        self.daemon.wait_log(lambda m: m.startswith(serving("1.0")), what="the 1.0 banner")

    def started(self, daemon):
        self.daemon = daemon
        # PID 1 of the unit's namespaces, kelpd's parent: it stays when kelpd is replaced.
        self.init = int(Path(f"/proc/{self.daemon.pid}/stat").read_text().split(") ")[1].split()[1])

    def boot(self):
        """Power cut (every process of the unit killed at once), then a boot: a new boot id,
        and the unit's init.d running the start-up entry."""
        self.daemon.stop()
        # The dead unit's wlan0 takes the phone's end of the link with it, in its time.
        eventually(lambda: real.run_in_netns(self.phone_net.holder.pid, [
            "ip", "link", "show", real.PHONE_IF]).returncode != 0, "the old link gone")
        self.sim.set_boot_id(str(uuid.uuid4()))
        self.booted_at = len(self.sim.log_messages())
        self.started(booting(self.sim, self.phone_net).start())

    def proc(self, pid):
        """/proc/PID of the unit's PID namespace."""
        return Path(f"/proc/{self.init}/root/proc/{pid}")

    def serving(self):
        """Pids of kelpd serve, numbered as in the unit's PID namespace."""
        found = {}
        for p in self.kelpd_processes():
            try:
                if (self.proc(p) / "cmdline").read_bytes().split(b"\0")[1:2] == [b"serve"]:
                    found[p] = self.parent(p)
            except OSError:
                pass  # ended meanwhile
        # A child of serve looks like serve until its program is in place.
        return [p for p, parent in found.items() if parent not in found]

    def parent(self, pid):
        status = (self.proc(pid) / "status").read_text()
        return int(next(l for l in status.splitlines() if l.startswith("PPid:")).split()[1])

    def keepers(self):
        """Pids of the start-up entry's keepers (`99kelpd keep`)."""
        found = {}
        for entry in self.proc("").iterdir():
            try:
                if entry.name.isdigit() and b"99kelpd\0keep\0" in (entry / "cmdline").read_bytes():
                    found[int(entry.name)] = self.parent(int(entry.name))
            except OSError:
                pass  # ended meanwhile
        # The keeper's own subshells look like it.
        return [p for p, parent in found.items() if parent not in found]

    def installing(self):
        """Whether a stick's recovery.sh runs."""
        def runs(entry):
            try:
                return entry.name.isdigit() and b"recovery.sh" in (entry / "cmdline").read_bytes()
            except OSError:
                return False  # ended meanwhile
        return any(runs(entry) for entry in self.proc("").iterdir())

    def kelpd_processes(self):
        return real.processes(self.init, "kelpd")

    def file(self, absolute):
        """A unit file as the unit's own mount namespace shows it."""
        return Path(f"/proc/{self.init}/root") / str(self.sim.file(absolute)).lstrip("/")

    def stick_log(self):
        f = self.sim.work("stick.log")
        return [self.sim.unroot(line)[21:] for line in f.read_text().splitlines()] \
            if f.exists() else []

    def wait_stick_log(self, start, timeout=BOUND):
        def found():
            return [line for line in self.stick_log() if line.startswith(start)]
        return eventually(found, f"a stick.log line starting {start!r}", timeout,
                          explain=lambda: f"it holds {self.stick_log()}")[-1]

    def serves_a_phone(self):
        self.daemon.pid = self.init  # in the serve's namespaces, whoever started it
        phone = RealPhone(self.daemon, self.phone_net).dial()
        phone.set_up()
        assert real.wlan0_addresses(self.init) == [ADDRESS]
        phone.hang_up()

    def banners(self):
        """The banners of the serves started since the last boot."""
        return [m for m in self.sim.log_messages()[self.booted_at:]
                if " serving on 127.0.0.1:47800" in m]


@pytest.fixture
def unit(sim, phone_net):
    u = Unit(sim, phone_net)
    try:
        yield u
    finally:
        u.daemon.stop()


def test_install_stick_keeps_the_previous_binary_and_restarts_serve_once(sim, unit):
    [old] = unit.serving()
    before = digest(sim.file(BIN))
    stick = install_stick(sim, STICK, "2.0")

    unit.daemon.wait_log(f"install stick 2.0 in {STICK}; starting its installer")
    done = unit.wait_stick_log("kelpd 2.0 installed as ", timeout=INSTALL_BOUND)

    assert done == f"kelpd 2.0 installed as {BIN}; kelpd serve restarted"
    assert unit.stick_log() == [f"kelpd 2.0 install stick started from {STICK}", done]
    assert install_log(stick) == unit.stick_log()
    assert [b[:len(serving("2.0"))] for b in unit.banners()] == [serving("1.0"), serving("2.0")]
    [new] = unit.serving()
    assert new != old and not unit.proc(old).exists()
    assert os.readlink(unit.proc(new) / "exe") == str(sim.file(BIN)), "runs the renamed new file"
    assert digest(sim.file(BIN)) == digest(stick / "kelp/kelpd")
    assert digest(sim.file(BIN + ".prev")) == before
    assert sim.work("installed.version").read_text() == "2.0\n"
    assert not sim.exists(BIN + ".new")
    assert sim.read(ENTRY) == (stick / "kelp/99kelpd").read_text()
    unit.serves_a_phone()

    # The entry's keeper runs from now on, not only from the next boot.
    [keeper] = eventually(unit.keepers, "the start-up entry's keeper")
    real.kill_in_namespace(unit.init, new)
    [new] = eventually(lambda: [p for p in unit.serving() if p != new], "serve started again",
                       1 + BOUND)
    assert unit.keepers() == [keeper]

    # The same stick again, and beside it a spoilt one that the same look starts: the
    # daemon passes over the installed version first.
    stick.rename(sim.file("/mnt/out"))
    install_stick(sim, STICK, "2.0")
    spoilt = install_stick(sim, "/mnt/build", "2.1")
    (spoilt / "kelp/kelpd").write_bytes(b"\0" + (spoilt / "kelp/kelpd").read_bytes()[1:])
    spoilt.rename(sim.file("/mnt/usbdrive2"))  # whole, before the daemon's next look
    unit.daemon.wait_log("install stick 2.1 in /mnt/usbdrive2; starting its installer")
    unit.wait_stick_log("kelpd 2.1 install refused: wrong sum of kelp/kelpd")

    assert [m for m in sim.log_messages() if "stick 2.0" in m] == [
        f"install stick 2.0 in {STICK}; starting its installer"]
    assert unit.serving() == [new]
    assert sim.work("installed.version").read_text() == "2.0\n"


def fill_the_disk(unit, sim):
    """A partition under BIN's folder that holds the installed binary and little more."""
    size = sim.file(BIN).stat().st_size + (1 << 20)
    folder = sim.file(BIN).parent
    subprocess.run(["nsenter", "-t", str(unit.daemon.pid), "--user", "--mount", "--", "/bin/sh",
                    "-c", f'mount -t tmpfs -o size={size},mode=755 tmpfs "$1" && cp "$2" "$1/kelpd"', "sh",
                    str(folder), kelpd_of(sim, "1.0")], check=True, timeout=2 * BOUND)


SPOILS = {
    "a changed binary": (lambda unit, sim, stick: (stick / "kelp/kelpd").write_bytes(b"spoilt"),
                         "kelpd 2.0 install refused: wrong sum of kelp/kelpd"),
    "a missing binary": (lambda unit, sim, stick: (stick / "kelp/kelpd").unlink(),
                         "kelpd 2.0 install refused: kelp/kelpd is missing"),
    "a full disk": (lambda unit, sim, stick: fill_the_disk(unit, sim),
                    f"kelpd 2.0 install refused: cannot copy kelp/kelpd to {BIN}.new: "),
}


@pytest.mark.parametrize("spoil", SPOILS)
def test_a_stick_that_cannot_install_changes_nothing(sim, unit, spoil):
    action, refusal = SPOILS[spoil]
    [serving] = unit.serving()
    before = digest(unit.file(BIN))
    stick = install_stick(sim, "/mnt/build", "2.0")
    action(unit, sim, stick)
    stick.rename(sim.file(STICK))

    line = unit.wait_stick_log("kelpd 2.0 install refused: ")

    assert line.startswith(refusal) and line.endswith(f"; nothing changed; {AGAIN}")
    assert line in install_log(sim.file(STICK))
    assert unit.serving() == [serving]
    assert digest(unit.file(BIN)) == before
    assert not unit.file(BIN + ".new").exists()
    assert not sim.exists(ENTRY)
    assert sim.work("installed.version").read_text() == "1.0\n"


def test_uninstall_stick_takes_the_hotspot_down_and_leaves_no_kelpd(sim, phone_net, unit):
    with_entry(sim)
    unit.boot()
    eventually(unit.banners, "a banner after the boot")
    sim.write(INIT_RC, "service kelpd /data/local/bin/kelpd serve\n")
    phone = RealPhone(unit.daemon, phone_net).dial()
    phone.set_up()
    phone.project()
    assert real.processes(unit.init, "dnsmasq")

    make_stick(sim, STICK, "--version", "2.0", "--uninstall")
    unit.daemon.wait_log(f"uninstall stick 2.0 in {STICK}; starting its installer")
    unit.wait_stick_log("kelpd uninstalled by the 2.0 stick: serve stopped, hotspot down, "
                        f"{BIN} and its start-up entry removed")

    assert unit.kelpd_processes() == [] and unit.keepers() == []
    assert real.processes(unit.init, "dnsmasq") == real.processes(unit.init, "hostapd") == []
    assert real.wlan0_addresses(unit.init) == []
    assert not sim.exists(BIN) and not sim.exists(ENTRY) and not sim.exists(INIT_RC)
    assert sim.work("installed.version").read_text() == "uninstalled\n"
    assert hotspot.client_wifi(sim)[0] == "0", "left off, as it was before the hotspot"


def exits_at_once_stick(unit, sim):
    return install_stick(sim, "/mnt/build", "2.0", program=exits_at_once(sim))


def cannot_run(unit, sim):
    """A stick whose kelp/kelpd was cut short after make-stick, its sums made again."""
    stick = install_stick(sim, "/mnt/build", "2.0")
    (stick / "kelp/kelpd").write_bytes((stick / "kelp/kelpd").read_bytes()[:4096])
    resum(stick)
    return stick


def dies_after_its_banner(unit, sim):
    """kelpd 2.0 whose serve is killed after its banner, while the installer watches it."""
    sim.write("/sim/stop_at", "banner")
    return install_stick(sim, "/mnt/build", "2.0")


def kill_the_new_serve(unit, sim):
    eventually(lambda: sim.exists("/sim/stopped_at"), "the installer at the new banner", INSTALL_BOUND)
    for pid in unit.serving():
        real.kill_in_namespace(unit.init, pid)
    sim.write("/sim/stop_at", "")


BAD_STICKS = {
    "cannot run": (cannot_run, None,
                   "kelpd 2.0 install refused: kelp/kelpd does not run here (exit status "),
    "exits at once": (exits_at_once_stick, None,
                      "kelpd 2.0 did not serve (kelpd serve ended without a banner of kelpd 2.0); "
                      "rolled back to 1.0: kelpd serve restarted; " + AGAIN),
    "dies within the settling time": (
        dies_after_its_banner, kill_the_new_serve,
        f"kelpd 2.0 did not serve (kelpd serve 2.0 ended within {SETTLE}s of its banner); "
        "rolled back to 1.0: kelpd serve restarted; " + AGAIN),
}


@pytest.mark.parametrize("bad", BAD_STICKS)
def test_a_stick_whose_kelpd_does_not_serve_leaves_the_previous_one_serving(sim, unit, bad):
    make, meanwhile, outcome = BAD_STICKS[bad]
    before = digest(sim.file(BIN))
    stick = make(unit, sim)
    stick.rename(sim.file(STICK))
    unit.daemon.wait_log(f"install stick 2.0 in {STICK}; starting its installer")
    if meanwhile:
        meanwhile(unit, sim)

    line = unit.wait_stick_log("kelpd 2.0 ", timeout=INSTALL_BOUND)
    while line.endswith("stick started from " + STICK):
        line = unit.wait_stick_log("kelpd 2.0 ", timeout=INSTALL_BOUND)

    assert line.startswith(outcome) and line.endswith(AGAIN), line
    assert install_log(sim.file(STICK)) == unit.stick_log()
    assert digest(sim.file(BIN)) == before
    assert sim.work("installed.version").read_text() == "1.0\n"
    [serve] = unit.serving()
    assert unit.banners()[-1].startswith(serving("1.0"))
    unit.serves_a_phone()


def installed_version_names_the_serving_kelpd(unit, sim):
    def named():
        version = sim.work("installed.version").read_text().strip()
        banner = unit.banners()[-1] if unit.banners() else ""
        return banner.startswith(serving(version)) and unit.serving() and version
    return eventually(named, "installed.version naming the serving kelpd", SETTLE + BOUND,
                      explain=lambda: f"installed.version {sim.work('installed.version').read_text()!r}, "
                                      f"banners {unit.banners()}, stick.log {unit.stick_log()}")


GOOD_STEPS = ["copied", "entry", "kept", "switched", "restarted", "banner", "recorded"]
CUTS = [("good", step) for step in GOOD_STEPS] + [("exits at once", step) for step in
                                                  ("switched", "restarted", "restored")]


@pytest.mark.parametrize("stick,step", CUTS)
def test_a_power_cut_at_any_step_of_an_install_boots_into_a_working_kelpd(sim, unit, stick, step):
    with_entry(sim)
    sim.write("/sim/stop_at", step)
    made = install_stick(sim, "/mnt/build", "2.0") if stick == "good" else exits_at_once_stick(unit, sim)
    made.rename(sim.file(STICK))
    eventually(lambda: sim.exists("/sim/stopped_at"), f"the installer at step {step}",
               INSTALL_BOUND, explain=lambda: f"stick.log {unit.stick_log()}")
    assert sim.read("/sim/stopped_at").strip() == step

    sim.write("/sim/stop_at", "")
    remove_stick(sim, STICK)
    unit.boot()

    version = installed_version_names_the_serving_kelpd(unit, sim)
    assert version in ("1.0", "2.0") and (stick == "good" or version == "1.0")
    if step in ("switched", "restarted") and stick != "good":
        # The new kelpd was in place: the entry found it failing and put kelpd.prev back.
        assert unit.stick_log()[-1] == (f"kelpd serve 2.0 ended 3 times within {SETTLE}s of its "
                                        f"start; rolled back to 1.0 ({BIN}.prev)")
    unit.serves_a_phone()


def test_the_start_up_entry_keeps_serve_running(sim, unit):
    with_entry(sim)
    unit.boot()
    eventually(unit.banners, "a banner after the boot")
    [first] = unit.serving()

    # A second serve, started by hand, ends at its bind and is not taken for a crash.
    hand = unit.daemon.namespaces.enter(unit.init) + [str(sim.file(BIN)), "serve"]
    assert subprocess.run(hand, env=unit.daemon.env, capture_output=True,
                          timeout=2 * BOUND).returncode == 0
    assert unit.serving() == [first]

    real.kill_in_namespace(unit.init, first)
    # Killed after it ran SETTLE seconds: started again after a pause of one second.
    [again] = eventually(lambda: [p for p in unit.serving() if p != first],
                         "serve started again by the entry", 1 + BOUND)
    eventually(lambda: len(unit.banners()) == 2, "its banner")
    unit.serves_a_phone()


def test_a_new_kelpd_is_not_blamed_for_the_quick_failures_of_the_one_it_replaced(sim, unit):
    """The installed kelpd fails soon after each start (what the stick is brought to mend);
    the new one fails once after the install: it is started again, not rolled back."""
    with_entry(sim, "--settle", "60")
    unit.boot()
    for n in (1, 2):
        eventually(lambda: len(unit.banners()) == n, f"banner {n} of 1.0", MAX_PAUSE + BOUND)
        real.kill_in_namespace(unit.init, unit.serving()[0])
    eventually(lambda: len(unit.banners()) == 3, "banner 3 of 1.0", MAX_PAUSE + BOUND)
    install_stick(sim, "/mnt/build", "2.0").rename(sim.file(STICK))
    unit.wait_stick_log("kelpd 2.0 installed as ", timeout=INSTALL_BOUND)
    remove_stick(sim, STICK)

    # The installer's serve ends; the entry's own one fails once, soon after its start.
    for n in (5, 6):
        real.kill_in_namespace(unit.init, unit.serving()[0])
        eventually(lambda: len(unit.banners()) == n, f"banner {n}", MAX_PAUSE + BOUND,
                   explain=lambda: f"stick.log {unit.stick_log()}")
    assert unit.banners()[-1].startswith(serving("2.0")), unit.stick_log()
    assert digest(sim.file(BIN)) == digest(kelpd_of(sim, "2.0"))
    assert sim.work("installed.version").read_text() == "2.0\n"
    assert not [l for l in unit.stick_log() if "rolled back" in l]


def test_a_kelpd_serve_of_the_shell_users_is_not_waited_for(sim, unit):
    """The shell user runs a program named kelpd with serve in its command line, as any
    user may: it is no serve of root's that holds the ports."""
    with_entry(sim)
    unit.boot()
    eventually(lambda: len(unit.banners()) == 1, "the banner")
    # Where the shell user may run a program: the test's own folders are root's alone.
    shared = Path(tempfile.mkdtemp(prefix="kelp-shell-user-"))
    shared.chmod(0o755)
    (shared / "running").touch()
    fake = shared / "kelpd"
    fake.write_text(f'#!/bin/sh\nwhile [ -e "{shared}/running" ]; do sleep 1; done\n')
    fake.chmod(0o755)
    subprocess.Popen(unit.daemon.namespaces.enter(unit.init) + [
        "setpriv", "--reuid=2000", "--regid=2000", "--clear-groups", str(fake), "serve"],
        stderr=open(shared / "err", "w"))
    try:
        eventually(lambda: len(unit.kelpd_processes()) == 2, "the shell user's kelpd",
                   explain=lambda: (shared / "err").read_text())
        real.kill_in_namespace(unit.init, unit.serving()[0])
        eventually(lambda: len(unit.banners()) == 2, "serve started again by the entry",
                   1 + BOUND)
    finally:
        (shared / "running").unlink()
        eventually(lambda: len(unit.kelpd_processes()) <= 1, "the shell user's kelpd gone")
        shutil.rmtree(shared)


PASSPHRASE = "pass-Phrase.1*"


def test_a_collect_stick_copies_the_logs_and_no_secret(sim, unit):
    sim.write("/sim/state/prop/ro.serialno", "HU0042")
    work = sim.work()
    (work / "ap.key").write_text(PASSPHRASE + "\n")
    for name, text in {"kelpd.log.1": f"older key={PASSPHRASE} and again {PASSPHRASE}\n",
                       "patch_state": "done\n", "patch.log": "patched\n",
                       "hostapd.log": f"wpa_passphrase={PASSPHRASE}\n",
                       "dnsmasq.log": "dhcp\n", "aa_rec.txt": "logcat\n",
                       "stick.log": "earlier\n"}.items():
        (work / name).write_text(text)
    for n in range(1, 6):
        (work / f"apdeath_{n}.txt").write_text(f"death {n}\n")
        os.utime(work / f"apdeath_{n}.txt", (1000 + n, 1000 + n))
    os.symlink(sim.file("/sim/state/prop/ro.serialno"), work / "dnsmasq.log.1")

    stick = make_stick(sim, STICK, "--collect")
    done = unit.wait_stick_log("kelpd logs collected into kelp-logs/", timeout=INSTALL_BOUND)

    [folder] = (stick / "kelp-logs").iterdir()
    assert done.endswith(folder.name + " on the stick")
    assert folder.name.startswith("HU0042-")
    assert sorted(p.name for p in folder.iterdir()) == sorted([
        "kelpd.log", "kelpd.log.1", "stick.log", "patch_state", "patch.log",
        "installed.version", "aa_rec.txt", "hostapd.log", "dnsmasq.log", "apdeath_5.txt",
        "apdeath_4.txt", "apdeath_3.txt", "status.txt", "boot_id", "uptime", "df.txt"])
    for f in folder.iterdir():
        assert PASSPHRASE not in f.read_text(errors="replace"), f.name
    assert (folder / "kelpd.log.1").read_text() == "older key=******** and again ********\n"
    assert (folder / "installed.version").read_text() == "1.0\n"
    assert "aa_patched=" in (folder / "status.txt").read_text()
    assert (folder / "boot_id").read_text().strip() == sim.boot_id()
    assert unit.stick_log()[1].startswith("kelpd collect-")
    assert unit.stick_log()[1].endswith(f" collect stick started from {STICK}")


def swapped_work_dir(unit, sim):
    """The shell user, who owns /data/local/tmp, puts a folder of its own in the working
    folder's place, with links to root's files where the installer writes."""
    tmp = sim.file("/data/local/tmp")
    os.chown(tmp, OUTER_UID, OUTER_UID)
    tmp.chmod(0o771)
    # Root enters the folder first: the test's own folders above it are root's alone.
    as_shell_user(f'mv kelp kelp.old && mkdir kelp && '
                  f'for f in stick.log .installed.version.new installed.version; do '
                  f'ln -s "{sim.file(BIN)}" "kelp/$f" || exit; done', cwd=tmp)
    return ("/data/local/tmp/kelp is not a folder root can trust (a link, another user's, or "
            "writable by others)")


def others_file_in_the_bin_folder(unit, sim):
    """A kelpd.prev of the shell user's beside root's kelpd."""
    prev = sim.file(BIN + ".prev")
    prev.write_bytes(b"the shell user's")
    os.chown(prev, OUTER_UID, OUTER_UID)
    return f"{BIN}.prev is a link or another user's file"


def link_in_the_work_dir(unit, sim):
    os.symlink(sim.file(BIN), sim.work(".installed.version.new"))
    return "/data/local/tmp/kelp/.installed.version.new is a link or another user's file"


PLANTED = {"the working folder replaced by the shell user's": swapped_work_dir,
           "another user's file in the binary's folder": others_file_in_the_bin_folder,
           "a link where installed.version is written": link_in_the_work_dir}


@pytest.mark.parametrize("planted", PLANTED)
def test_the_installer_writes_nothing_through_links_or_into_others_files(sim, unit, planted):
    before = digest(sim.file(BIN))
    [serve] = unit.serving()
    refusal = PLANTED[planted](unit, sim)
    stick = install_stick(sim, "/mnt/build", "2.0")
    stick.rename(sim.file(STICK))

    line = eventually(lambda: [l for l in install_log(sim.file(STICK)) if " refused: " in l],
                      "the stick's refusal", INSTALL_BOUND,
                      explain=lambda: f"install.log {install_log(sim.file(STICK))}")[0]

    assert line == f"kelpd 2.0 install refused: {refusal}; nothing changed; {AGAIN}"
    assert digest(sim.file(BIN)) == before
    assert unit.serving() == [serve]


@pytest.mark.parametrize("step", ["copied", "switched"])
def test_a_working_folder_swapped_for_a_link_during_an_install_leads_no_write_elsewhere(
        sim, unit, step):
    """The shell user, who owns /data/local/tmp, puts a link to a folder of root's in the
    working folder's place once the installer has checked it."""
    elsewhere = sim.file("/data/root-only")
    elsewhere.mkdir(mode=0o755)
    tmp = sim.file("/data/local/tmp")
    os.chown(tmp, OUTER_UID, OUTER_UID)
    sim.write("/sim/stop_at", step)
    install_stick(sim, "/mnt/build", "2.0").rename(sim.file(STICK))
    eventually(lambda: sim.exists("/sim/stopped_at"), f"the installer at step {step}",
               INSTALL_BOUND)
    as_shell_user(f'mv kelp kelp.old && ln -s "{elsewhere}" kelp', cwd=tmp)
    sim.write("/sim/stop_at", "")

    eventually(lambda: [l for l in install_log(sim.file(STICK))
                        if l.startswith(("kelpd 2.0 installed", "kelpd 2.0 did not",
                                         "kelpd 2.0 install refused"))],
               "the install's outcome", INSTALL_BOUND,
               explain=lambda: f"install.log {install_log(sim.file(STICK))}")
    eventually(lambda: not unit.installing(), "the installer's end")
    assert sorted(os.listdir(elsewhere)) == []


def test_a_kelpd_without_a_version_marker_is_rolled_back_to_by_installed_version(sim, unit):
    """Units installed before kelpd carried its version: kelpd.prev is known by
    installed.version."""
    unmarked = kelpd_of(sim, "1.0")
    unmarked.write_bytes(unmarked.read_bytes().replace(b"KELPD-VERSION=", b"an-old-kelpd=="))
    unmarked.rename(sim.file(BIN))  # the running serve keeps the file it runs
    stick = exits_at_once_stick(unit, sim)
    stick.rename(sim.file(STICK))

    line = unit.wait_stick_log("kelpd 2.0 did not serve", timeout=INSTALL_BOUND)

    assert line.endswith(f"; rolled back to 1.0: kelpd serve restarted; {AGAIN}")
    assert sim.work("installed.version").read_text() == "1.0\n"
    assert unit.banners()[-1].startswith(serving("1.0"))
    unit.serves_a_phone()
