"""kelpd's own install and uninstall sticks (scripts/make-stick) on the real programs' head
unit: kelpd serve runs from the unit's binary path, sees the stick and starts its
recovery.sh, which the real mksh runs with the real busybox, inside the test's
namespaces; their PID 1 outlives kelpd serve, as a unit's init does."""

import hashlib
import os
import subprocess
from pathlib import Path

import pytest

from kelpsim import BOUND, eventually, hotspot, real
from kelpsim.daemon import binary
from kelpsim.phone import BANNER, quick_head_unit
from kelpsim.real import RealPhone

from test_real_hotspot import ADDRESS

MAKE_STICK = Path(__file__).resolve().parents[3] / "scripts/make-stick"
BIN = "/data/local/bin/kelpd"
ENTRY = "/system/etc/init.d/99kelpd"
INIT_RC = "/system/etc/init/kelpd.rc"
STICK = "/mnt/usbdrive1"


def make_stick(sim, mount, version, *options):
    done = subprocess.run([str(MAKE_STICK), str(sim.file(mount)), "--version", version, *options],
                          capture_output=True, text=True, timeout=2 * BOUND)
    assert done.returncode == 0, done.stderr
    return sim.file(mount)


def install_stick(sim, mount, version):
    return make_stick(sim, mount, version, "--kelpd", binary())


def digest(path):
    return hashlib.sha1(Path(path).read_bytes()).hexdigest()


class Unit:
    """kelpd serve started from BIN, as the unit's start-up does, with 1.0 installed."""

    def __init__(self, sim, phone_net):
        self.sim = sim
        sim.write(BIN, Path(binary()).read_bytes(), mode=0o755)
        sim.write("/data/local/tmp/kelp/installed.version", "1.0\n")
        quick_head_unit(sim)
        self.daemon = real.real_daemon(sim, phone_net, program=str(sim.file(BIN)),
                                       lasting=True).start()
        self.daemon.wait_log(BANNER)
        # PID 1 of the unit's namespaces, kelpd's parent: it stays when kelpd is replaced.
        self.init = int(Path(f"/proc/{self.daemon.pid}/stat").read_text().split(") ")[1].split()[1])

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
                          explain=lambda: f"it holds {self.stick_log()}")[0]


@pytest.fixture
def unit(sim, phone_net):
    u = Unit(sim, phone_net)
    try:
        yield u
    finally:
        u.daemon.stop()


def test_install_stick_replaces_the_binary_and_restarts_serve_once(sim, phone_net, unit):
    [old] = unit.serving()
    install_stick(sim, STICK, "2.0")

    unit.daemon.wait_log(f"install stick 2.0 in {STICK}; starting its installer")
    unit.wait_stick_log(f"kelpd 2.0 installed as {BIN}; kelpd serve restarted")
    eventually(lambda: sim.log_messages().count(BANNER) == 2, "a second banner", 15)

    [new] = unit.serving()
    assert new != old and not unit.proc(old).exists()
    assert os.readlink(unit.proc(new) / "exe") == str(sim.file(BIN)), "runs the renamed new file"
    assert sim.work("installed.version").read_text() == "2.0\n"
    assert not sim.exists(BIN + ".new")
    assert sim.read(ENTRY) == (
        "#!/system/bin/sh\n"
        "# kelpd serve at start-up; written by its install stick, removed by its uninstall stick.\n"
        f"/system/xbin/busybox setsid {BIN} serve </dev/null >/dev/null 2>&1 &\n")
    assert [line for line in (sim.file(STICK) / "kelp/install.log").read_text().splitlines()
            if "installed as" in line] != []

    unit.daemon.pid = unit.init  # in the new serve's namespaces
    phone = RealPhone(unit.daemon, phone_net).dial()
    phone.set_up()
    assert real.wlan0_addresses(unit.init) == [ADDRESS]
    phone.hang_up()

    # The same stick again, and beside it a spoilt one that the same look starts: the
    # daemon passes over the installed version first.
    sim.file(STICK).rename(sim.file("/mnt/out"))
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
                    "-c", f'mount -t tmpfs -o size={size} tmpfs "$1" && cp "$2" "$1/kelpd"', "sh",
                    str(folder), binary()], check=True, timeout=2 * BOUND)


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

    assert line.startswith(refusal) and line.endswith("; nothing changed")
    assert line in [l[21:] for l in (sim.file(STICK) / "kelp/install.log").read_text().splitlines()]
    assert unit.serving() == [serving]
    assert digest(unit.file(BIN)) == before
    assert not unit.file(BIN + ".new").exists()
    assert not sim.exists(ENTRY)
    assert sim.work("installed.version").read_text() == "1.0\n"


def test_uninstall_stick_takes_the_hotspot_down_and_leaves_no_kelpd(sim, phone_net, unit):
    sim.write(ENTRY, "# start-up entry\n")
    sim.write(INIT_RC, "service kelpd /data/local/bin/kelpd serve\n")
    phone = RealPhone(unit.daemon, phone_net).dial()
    phone.set_up()
    phone.project()
    assert real.processes(unit.init, "dnsmasq")

    make_stick(sim, STICK, "2.0", "--uninstall")
    unit.daemon.wait_log(f"uninstall stick 2.0 in {STICK}; starting its installer")
    unit.wait_stick_log("kelpd uninstalled by the 2.0 stick: serve stopped, hotspot down, "
                        f"{BIN} and its start-up entry removed")

    assert unit.kelpd_processes() == []
    assert real.processes(unit.init, "dnsmasq") == real.processes(unit.init, "hostapd") == []
    assert real.wlan0_addresses(unit.init) == []
    assert not sim.exists(BIN) and not sim.exists(ENTRY) and not sim.exists(INIT_RC)
    assert sim.work("installed.version").read_text() == "uninstalled\n"
    assert hotspot.client_wifi(sim)[0] == "0", "left off, as it was before the hotspot"
