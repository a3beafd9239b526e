"""The hotspot side of the simulated head unit: the radio's files, the client Wi-Fi,
hostapd's behaviour, the firewall, and a runner for the hotspot test driver.

Knobs (files in sim/state): settings/global/wifi_on and prop/init.svc.wpa_supplicant
(client Wi-Fi), wpa_stop_polls (getprop answers that still say running after
"svc wifi disable"), hostapd_mode ("40", "20" or "never"), hostapd_delay_polls (status
answers before hostapd shows its state), iptables (the firewall's rules)."""

import os
import select
import subprocess
import time
from pathlib import Path

from kelpsim.build import helper_program
from kelpsim.daemon import Namespaces
from kelpsim.waiting import BOUND

MAC = "02:1a:11:f0:c3:7e"
PORT_RULE = "INPUT -i wlan0 -p tcp --dport 5555 -j DROP"
WPA_PROP = "prop/init.svc.wpa_supplicant"


def populate(root):
    """A head unit whose client Wi-Fi is on, with its radio's MAC and a random device."""
    root.write("/sys/class/ieee80211/phy0/macaddress", MAC + "\n")
    root.write("/sys/class/net/wlan0/operstate", "up\n")
    root.file("/dev").mkdir(exist_ok=True)
    os.symlink("/dev/urandom", root.file("/dev/urandom"))  # read only
    set_client_wifi(root, True)


def _state(root, name):
    return root.file("/sim/state/" + name)


def _put(root, name, value):
    f = _state(root, name)
    f.parent.mkdir(parents=True, exist_ok=True)
    f.write_text(value)


def set_client_wifi(root, on, supplicant=None):
    """The owner's Wi-Fi setting and, unless given apart, a matching wpa_supplicant."""
    _put(root, "settings/global/wifi_on", "1" if on else "0")
    running = on if supplicant is None else supplicant
    _put(root, WPA_PROP, "running" if running else "stopped")
    _state(root, WPA_PROP + ".pending").unlink(missing_ok=True)


def client_wifi(root):
    """(wifi_on setting, wpa_supplicant state) as the head unit would report them."""
    return (_state(root, "settings/global/wifi_on").read_text(),
            _state(root, WPA_PROP).read_text())


def set_hostapd_mode(root, mode):
    """"40": any start enables; "20": only a 20 MHz start does; "never"."""
    assert mode in ("40", "20", "never")
    root.set_knob("hostapd_mode", mode)


def process_pid(root, name):
    f = _state(root, "proc/" + name)
    return int(f.read_text()) if f.exists() else None


def kill_process(root, name):
    """A simulated process dies: its record and its /proc entry go."""
    pid = process_pid(root, name)
    assert pid is not None, f"no simulated {name} to kill"
    _state(root, "proc/" + name).unlink()
    for entry in root.file(f"/proc/{pid}").glob("*"):
        entry.unlink()
    root.file(f"/proc/{pid}").rmdir()


def firewall_rules(root):
    f = _state(root, "iptables")
    return f.read_text().splitlines() if f.exists() else []


def port_rule_present(root):
    return PORT_RULE in firewall_rules(root)


def set_port_rule(root, present):
    _put(root, "iptables", PORT_RULE + "\n" if present else "")


def addresses(root, dev="wlan0"):
    f = _state(root, "addr/" + dev)
    return f.read_text().splitlines() if f.exists() else []


def open_support_window(root, boot_id=None, deadline=4600):
    """Writes support_until as support-open does; by default for this boot, with an
    hour left at the simulator's uptime of 1000 s."""
    if boot_id is None:
        boot_id = root.read("/proc/sys/kernel/random/boot_id").strip()
    root.work("support_until").write_text(f"{boot_id} {deadline}")




class HotspotDriver:
    """The test-only hotspot_driver on a SimRoot, in namespaces of its own: one
    HotspotState whose hotspot operations are called one line at a time. Its waits are
    skipped and appear in the calls log as "sleep_ms N"."""

    def __init__(self, root, namespaces=None):
        self.root = root
        self.namespaces = namespaces or Namespaces()
        self.proc = None

    def start(self):
        env = dict(os.environ, KELPD_ROOT=str(self.root.path))
        # The event log also goes to standard error: a file, so it can never fill a pipe.
        self._stderr = open(self.root.path / "sim" / "hotspot_driver.stderr", "wb")
        self.proc = subprocess.Popen(
            self.namespaces.command() + [helper_program("driver/hotspot_driver")],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._stderr)
        try:
            self.namespaces.launched(self.proc)
        except BaseException:
            self.stop()
            raise
        return self

    def ask(self, command, timeout=2 * BOUND):
        """Runs one operation and returns its answer line."""
        self.proc.stdin.write(command.encode() + b"\n")
        self.proc.stdin.flush()
        line = b""
        deadline = time.monotonic() + timeout
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                raise TimeoutError(f"hotspot_driver gave no answer to {command!r} in {timeout}s")
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                raise RuntimeError(f"hotspot_driver ended during {command!r}")
            line += chunk
        return line.decode().rstrip("\n")

    def bring_up(self):
        return self.ask("bring_up")

    def tear_down(self):
        assert self.ask("tear_down") == "ok"

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=BOUND)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.proc.stdout.close()
            self._stderr.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
