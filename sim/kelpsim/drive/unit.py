"""One head unit under a drive: its root, its `kelpd serve`, the phone's network and the
store's, and what a power cut and a boot do to it. A boot keeps the files (the working
folder, the settings, the app's patch, the sticks, the USB port) and loses the rest: the
processes, the addresses and the firewall, Android Auto's sockets, the uptime."""

import contextlib
import os
import signal
import threading
import time
import uuid
from pathlib import Path

from kelpsim import (Daemon, SimRoot, descriptor_count, eventually, hotspot, real, rss_kib,
                     thread_count)
from kelpsim.build import helper_program
from kelpsim.androidauto import AndroidAuto, TCP6_HEADER, TCP_HEADER
from kelpsim.clock import SimClock
from kelpsim.daemon import Namespaces, namespace_pids
from kelpsim.netsim import NetPlace
from kelpsim.phone import BANNER, Phone
from kelpsim.scenes import serving
from kelpsim.store import TestStore

# Seconds of uptime at which a booted unit's daemon starts.
BOOT_UPTIME = 40
SANITIZED = os.environ.get("KELPD_SANITIZED", "")
# Time passed quickly: a second of the unit's clock every PACE seconds of the wall clock,
# slow enough that the supervisor still looks at every cycle's world.
STEP_SECS = 1.0
PACE = 0.15 if SANITIZED else 0.05


def kernel_refusal(folder):
    """Why the real programs cannot run here, or None."""
    if real.missing_programs():
        return "missing " + ", ".join(real.missing_programs())
    return real.kernel_refusal(SimRoot(Path(folder) / "probe", real=True))


class HeadUnit:
    def __init__(self, folder, authority, use_real, sanitizer_dir, minutes):
        self.root = SimRoot(Path(folder) / "root", real=use_real)
        self.clock = SimClock(self.root)
        self.real = use_real
        self.aa = AndroidAuto(self.root)
        self.aa.set_patched(True)
        self.aa.answer_trigger(listen_after=0.2, end_after=0.1)
        self.root.install_patch_script()
        self.root.stop_recorder()
        # The phone's and the store's namespaces outlive the drive (and its shrinking).
        self.holder_secs = int(minutes * 60) + 3600
        self.phone_net = self._phone_network() if use_real else None
        self.place = NetPlace(self.root, self.holder_secs)
        self.store = TestStore(self.root, self.place, authority)
        self.sanitizer_dir = sanitizer_dir
        self.daemon = None
        self.leases = {}  # the phones' DHCP leases, kept for their 12 hours
        self.boots = 0
        self.booted_at = self.clock.now()
        self.start_rss = None
        self.cut_armed = None  # an Event that disarms a waiting cut
        self.cut_fired = threading.Event()

    # --- life ---------------------------------------------------------------------------

    def start(self):
        # A sanitized kelpd writes its reports into the drive's folder (a normal build
        # ignores the variables).
        env = {name: ":".join(filter(None, (os.environ.get(name), f"log_path="
                                            f"{self.sanitizer_dir}/{name.split('_')[0].lower()}")))
               for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")}
        banners = self._banners()
        self.daemon = Daemon(self.root, env=env, namespaces=(
            real.RealNamespaces(self.phone_net) if self.real else BesideNamespaces())).start()
        eventually(lambda: self._banners() > banners, "the new serve's banner")
        serving(self.daemon)  # a car-off or reconnect before the control port is lost
        self.start_rss = rss_kib(self.daemon.pid)
        return self

    def _banners(self):
        patched = BANNER[:BANNER.rindex("=") + 1]  # either answer
        return sum(m.startswith(patched) for m in self.root.log_messages())

    def _kill_all(self):
        """SIGKILL to every process of the unit, each by its pid, found in the unit's own
        PID namespace."""
        for pid in namespace_pids(self.daemon.pid):
            with contextlib.suppress(OSError):  # ended meanwhile
                os.kill(pid, signal.SIGKILL)

    def power_cut(self):
        """Every process of the unit ends; then the namespaces go."""
        if not self.cut_fired.is_set():
            self._kill_all()
        self.daemon.stop()
        if self.phone_net:
            # The far end of the old wlan0 lives on until the old namespace is gone.
            self.phone_net.stop()
            self.phone_net = self._phone_network()
        self.leases.clear()

    def arm_cut(self, line):
        """Cuts the power (the kills only; the caller boots) the moment kelpd logs a
        message starting with `line`, from now on; False when the unit is already armed."""
        if self.cut_armed is not None:
            return False
        mark = len(self.root.log_messages())
        self.cut_armed = threading.Event()
        armed = self.cut_armed

        def watch():
            while not armed.is_set():
                if any(m.startswith(line) for m in self.root.log_messages()[mark:]):
                    self._kill_all()
                    self.cut_fired.set()
                    return
                time.sleep(0.005)
        threading.Thread(target=watch, daemon=True).start()
        return True

    def disarm_cut(self):
        if self.cut_armed is not None:
            self.cut_armed.set()
            self.cut_armed = None

    def end_serve(self):
        """`serve` alone ends as by a kill, with the programs of its namespace; the boot
        and what the simulator keeps (simulated hotspot processes, Android Auto's sockets)
        stay for the next `start`."""
        self.power_cut()
        self.cut_fired.clear()

    def boot(self):
        """What a head unit looks like when it comes back on; then a new `serve`."""
        self.boots += 1
        self.disarm_cut()
        self.cut_fired.clear()
        root = self.root
        root.set_boot_id(str(uuid.UUID(int=0xB007 << 64 | self.boots)))
        self.booted_at = self.clock.now()
        self.tick()
        state = root.path / "sim/state"
        for name in ("hostapd", "dnsmasq"):
            pid = hotspot.process_pid(root, name)
            (state / "proc" / name).unlink(missing_ok=True)
            if pid is not None:
                p = root.file(f"/proc/{pid}")
                if p.is_symlink():
                    p.unlink()
                elif p.is_dir():
                    for f in p.iterdir():
                        f.unlink()
                    p.rmdir()
        for name in ("iptables", "addr/wlan0", "hostapd_status", "kelp_hold"):
            (state / name).unlink(missing_ok=True)
        root.write("/proc/net/tcp", TCP_HEADER)
        root.write("/proc/net/tcp6", TCP6_HEADER)
        self.aa.run()
        on = self.wifi_setting() == "1"
        hotspot.set_client_wifi(root, on)
        self.start()

    def _phone_network(self):
        return real.PhoneNetwork(self.root, self.holder_secs).start()

    def stop(self):
        if self.daemon:
            self.daemon.stop()
        with contextlib.suppress(Exception):
            self.store.close()
        self.place.close()
        if self.phone_net:
            self.phone_net.stop()

    def tick(self):
        """The kernel's uptime follows the unit's clock."""
        self.root.set_uptime(BOOT_UPTIME + self.clock.now() - self.booted_at)

    def pass_time(self, secs, until=None):
        """Lets `secs` of the unit's clock pass quickly, its uptime with it, stopping early
        once `until()` holds; returns whether it held."""
        end = self.clock.now() + secs
        while not (held := bool(until and until())) and self.clock.now() < end:
            self.clock.advance(min(STEP_SECS, max(0.0, end - self.clock.now() - PACE)))
            self.tick()
            time.sleep(PACE)
        return held

    # --- phones ---------------------------------------------------------------------------

    def phone(self, phone_id, number):
        ip = f"192.168.43.{10 + number}"
        if self.real:
            return LeasedPhone(self, number, phone_id=phone_id, ip=ip)
        return Phone(self.daemon, phone_id=phone_id, ip=ip)

    def radio_gone(self):
        """Without a hotspot the phones' links to Android Auto end."""
        if self.count("hostapd") == 0 and self.aa.connected():
            self.aa.disconnect_phones()
            return True
        return False

    def run(self, *args, timeout=60):
        return self.daemon.run(list(args), timeout=timeout)

    def upgrade(self):
        """One upgrade run from another process, against the store."""
        return self.place.run([helper_program("driver/upgrade_driver"), "run", self.store.url,
                               self.store.ca_pem], timeout=120)

    # --- what can be seen ------------------------------------------------------------------

    def count(self, name):
        """Live processes called `name` (hostapd, dnsmasq) on the unit."""
        if self.real:
            proc = Path(f"/proc/{self.daemon.pid}/root/proc")
            return sum(_alive(proc / str(pid)) for pid in real.processes(self.daemon.pid, name))
        return 0 if hotspot.process_pid(self.root, name) is None else 1

    def port_rule(self):
        if self.real:
            return bool(real.input_rules(self.root, self.daemon.pid))
        return hotspot.port_rule_present(self.root)

    def wifi_setting(self):
        return hotspot.client_wifi(self.root)[0]

    def usage(self):
        pid = self.daemon.pid
        return (descriptor_count(pid), thread_count(pid), rss_kib(pid))

    def support_open(self):
        f = self.root.work("support_until")
        try:
            words = f.read_text().split()
            return (len(words) >= 2 and words[0] == self.root.boot_id()
                    and float(self.root.read("/proc/uptime").split()[0]) < int(words[1]))
        except (OSError, ValueError):
            return False


def _alive(entry):
    """A process that has not ended (an ended one waits as a zombie for its reaper)."""
    try:
        stat = (entry / "stat").read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


class BesideNamespaces(Namespaces):
    """Commands beside the daemon run in its user namespace too, as the same root: files
    they make (the hotspot's control folder) are then the daemon's, as on a head unit."""

    def enter(self, pid):
        return ["nsenter", f"--user=/proc/{pid}/ns/user", f"--net=/proc/{pid}/ns/net", "--"]


class LeasedPhone(real.RealPhone):
    """A phone over the real link that keeps its lease from one dial to the next."""

    def __init__(self, unit, number, **kw):
        super().__init__(unit.daemon, unit.phone_net, **kw)
        self.unit, self.number = unit, number

    def take_lease(self):
        known = self.unit.leases.get(self.number)
        if known:
            self.lease, self.ip = known, known["ip"]
            return
        super().take_lease()
        self.unit.leases[self.number] = self.lease
