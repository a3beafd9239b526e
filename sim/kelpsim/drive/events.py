"""The events of a car's day, each with its weight, and what the drive knows of the unit
that its promises rest on (the owner's Wi-Fi choice, the USB port, the app's patch, the
phones with an open channel). An event is data, [kind, params]; the seed makes them, and
the same list plays the same day again."""

import contextlib
import re
import subprocess
import time
from dataclasses import dataclass, field

from kelpsim import hotspot, real, sticks
from kelpsim.androidauto import DEFAULT_GROUPS
from kelpsim.drive.unit import SANITIZED
from kelpsim.netsim import Reply
from kelpsim.phone import PhoneError
from kelpsim.scenes import trigger
from kelpsim.store import patch_set, patches_reply

PAUSE_REASON = "owner turned Wi-Fi on; leaving it alone until they turn it off"
USB_REASONS = ("phone is connected over USB; wired wins, leaving Wi-Fi alone",
               "phone is connected over USB; wired wins")
WIRED_HOLD = "phone is connected over USB; wired wins, ignoring wireless request"
# A phone is told where to go within the bring-up's wait for the client Wi-Fi (6 s), two
# hostapd starts and Android Auto's 30 s to open its port.
SERVE_BOUND = 45
WIFI_STALE = ("ap-down with the hotspot down applies the Wi-Fi state saved at the last "
              "bring-up, over the owner's later choice")
HUNG_UP = re.compile(r"; hanging up [1-9]\d* phone channel\(s\) so the phone re-dials$")
TRIGGER_CLEARED = ("Android Auto is not answering on TCP 5288; restarting it",
                   "TCP 5288 still holds a session from before; ending it")
AA_DID_NOT_OPEN = "cannot serve phone: Android Auto did not open TCP 5288"
HANDED_BACK = "Wi-Fi turned on in Settings; pausing wireless Android Auto until it is turned off"
RESTARTED = "$ svc wifi enable -> 0"
RECONNECT_CUT_OFF = 30
DEATH = re.compile(r"AP died \(#(\d+)\); saving diagnostics to (\S+)")
GIVE_UP_LINE = "AP keeps dying; giving up and handing Wi-Fi back"
TAKEN_DOWN = "AP down, restoring client Wi-Fi"
# Six deaths, each a cycle and a restart's two failed starts with their many polls of
# hostapd (seconds of the wall clock, too).
GIVE_UP_BOUND = 90
HEALTH_BOUND = 20  # the 10 s grace after a bring-up, a cycle and a bring-up's time
REHANDSHAKE = "Android Auto TCP 5288 already ESTABLISHED; re-handshaking without touching Wi-Fi"
WORK = "/data/local/tmp/kelp"
STICK_START = "{} stick {} in {}; starting its installer"
STICK_LINE = re.compile(r"(install|uninstall) stick (.*) in (/mnt/usbdrive[12]); starting its "
                        r"installer")
STICK_LOOK_SECS = 6  # a look every 5 s
RETRY_WINDOW = 130  # two minutes and a run's time
JOIN_BOUND = 15
HAND_BACK_BOUND = 15  # the 10 s grace after a bring-up, a cycle, a margin
PAUSE_END_BOUND = 8  # two supervisor cycles and a margin
HAND_BACK_END_SECS = 3  # the hand-back's second between disable and enable, and a cycle
TRIGGER_IN_FLIGHT_SECS = 31  # a trigger younger than 30 s is waited for, not repeated
# A dial of a phone that projects and reports it.
PROJECTING = {"version": True, "project": True, "connect_status": True}
QUIET_SECS = 72  # idle limit 60 s, a supervisor cycle on each side, the tear-down
SANITIZED_SLACK = 3


class Broken(AssertionError):
    """A promise did not hold."""


@dataclass
class LivePhone:
    phone: object
    phone_id: str
    served: bool
    opened_at: float = 0.0
    projecting: bool = False


@dataclass
class Scene:
    """What decides a dial, taken as the phone dials."""
    usb: bool
    paused: bool
    patched: bool
    permission: bool
    aa_connected: bool
    hotspot: bool
    memory: str
    triggered: bool
    aa_mode: str
    hostapd_mode: str
    others: int


@dataclass
class Model:
    """What the drive itself did to the unit, and what the rules make of it."""
    owner_wifi: str = "1"
    owner_at: float = 0.0  # when the owner last switched it, on the wall clock
    usb: bool = False
    patched: bool = True
    permission: bool = True
    phones: list = field(default_factory=list)
    # How Android Auto answers the trigger ("quick", "slow", "never") and how hostapd
    # comes up ("40", "20" MHz only, "never").
    aa_mode: str = "quick"
    hostapd_mode: str = "40"
    # The phone_id of the phone that last reported Android Auto connected, as kelpd keeps
    # it until a hang-up.
    memory: str = None
    # TCP mode was obtained for a phone and not yet cleared (by the last session's end
    # with no phone on Android Auto, a stale connection, a restart of the app).
    triggered: bool = False
    # The sticks in the mount points (version, kind) and the installers' keys started
    # in this boot.
    sticks: dict = field(default_factory=dict)
    stick_keys: set = field(default_factory=set)


WEIGHTS = {
    "dial": 16, "leave": 8, "usb_plug": 2, "usb_unplug": 5, "replug": 2, "wifi_on": 3,
    "wifi_off": 3, "kill_hostapd": 3, "hotspot_dies": 2, "kill_dnsmasq": 3, "aa_stop_listening": 2,
    "aa_lose_phone": 3, "aa_mode": 2, "hostapd_mode": 2, "permission": 2, "car_off": 2,
    "reconnect": 3, "upgrade": 3, "retry": 2, "app_updated": 1, "stick_in": 3,
    "stick_out": 2, "support_open": 2, "ap_up": 1, "ap_down": 2, "status": 3,
    "power_cut": 2, "serve_restart": 2, "quiet": 2, "owner_break": 1, "next_phone": 1,
}
AA_MODES = {"quick": 0.2, "slow": 3, "never": None}


def make_event(rng, kind):
    """The parameters of one event of `kind`, drawn from `rng`."""
    if kind == "dial":
        return [kind, {"phone": rng.randint(1, 3), "version": rng.random() < 0.85,
                       "project": rng.random() < 0.7, "connect_status": rng.random() < 0.8}]
    if kind in ("owner_break", "next_phone"):
        return [kind, {"phone": rng.randint(1, 3)}]
    if kind == "leave":
        return [kind, {"which": rng.randint(0, 5)}]
    if kind in ("upgrade", "retry"):
        return [kind, {"store": rng.choice(["up", "up", "up", "down", "bad_set", "error"])}]
    if kind == "stick_in":
        return [kind, {"mount": rng.choice(sticks.MOUNTS), "version": f"1.{rng.randint(1, 4)}",
                       "kind": rng.choice(["install", "install", "uninstall", "no_sums",
                                           "installed"])}]
    if kind == "stick_out":
        return [kind, {"mount": rng.choice(sticks.MOUNTS)}]
    if kind == "ap_up":
        return [kind, {"secs": rng.randint(2, 6)}]
    if kind == "hotspot_dies":
        return [kind, {"times": rng.randint(2, 7)}]
    if kind == "aa_mode":
        return [kind, {"mode": rng.choice(["quick", "quick", "quick", "slow", "never"])}]
    if kind == "hostapd_mode":
        return [kind, {"mode": rng.choice(["40", "40", "40", "20", "never"])}]
    if kind == "permission":
        return [kind, {"granted": rng.random() < 0.7}]
    if kind == "power_cut":
        # Between events, or at a moment inside the next operation that logs this line.
        return [kind, {"inside": rng.choice([None, None, "AP up: ", "$ svc wifi disable",
                                             "$ ip link set wlan0 up", "Wi-Fi turned on in",
                                             "AP down, restoring"])}]
    return [kind, {}]


def draw(rng):
    kinds = list(WEIGHTS)
    return make_event(rng, rng.choices(kinds, weights=[WEIGHTS[k] for k in kinds])[0])


# --- playing them --------------------------------------------------------------------------


class Player:
    """Plays events on a HeadUnit and keeps the Model; `checks` are the promises."""

    def __init__(self, unit, checks):
        self.unit = unit
        self.model = Model()
        self.checks = checks
        self._log_mark = 0
        self._previous_began = self._event_began = unit.clock.now()

    def play(self, event):
        kind, params = event
        unit = self.unit
        # The unit's time at the start of the event before this one, and of this one.
        self._previous_began, self._event_began = self._event_began, unit.clock.now()
        unit.tick()
        self.read_log()
        try:
            getattr(self, "_" + kind)(**params)
        except (Broken, PhoneError, OSError, TimeoutError, RuntimeError,
                subprocess.TimeoutExpired):
            if not unit.cut_fired.is_set():
                raise
        if unit.cut_fired.is_set():
            self._boot()  # what the event met was the cut, not a broken promise
            return
        self.read_log()
        if unit.radio_gone():
            for p in self.model.phones:
                p.projecting = False

    def scene(self):
        """What decides a dial now, as the drive sees it."""
        m, unit = self.model, self.unit
        self.prune()
        return Scene(usb=m.usb, paused=unit.root.work("wifi_chosen").exists(),
                     patched=m.patched, permission=m.permission,
                     aa_connected=unit.aa.connected(), hotspot=unit.count("hostapd") > 0,
                     memory=m.memory, triggered=m.triggered, aa_mode=m.aa_mode,
                     hostapd_mode=m.hostapd_mode, others=len(m.phones))

    def prune(self):
        """Phones whose channel kelpd closed (a hang-up) are no longer open."""
        for live in list(self.model.phones):
            try:
                gone = live.phone.read(timeout=0.001) is None
            except TimeoutError:
                gone = False
            except OSError:
                gone = True
            if gone:
                self._closed(live)

    def _closed(self, live):
        m = self.model
        if live in m.phones:
            m.phones.remove(live)
        with contextlib.suppress(OSError):
            live.phone.hang_up()
        if not m.phones:
            self._sessions_ended()

    def _sessions_ended(self):
        """The last session's end clears the trigger flag unless Android Auto still holds
        a phone; it ends on kelpd's side a moment after the phone hangs up."""
        time.sleep(0.05)
        if not self.unit.aa.connected():
            self.model.triggered = False

    def read_log(self):
        """What kelpd logged since the last look changes what the drive expects."""
        m = self.model
        log = self.unit.root.log_messages()
        if len(log) < self._log_mark:
            self._log_mark = 0  # a new generation of the log
        for line in log[self._log_mark:]:
            if HUNG_UP.search(line):
                m.memory = None
            if line in TRIGGER_CLEARED or line.startswith(AA_DID_NOT_OPEN):
                m.triggered = False
            if started := STICK_LINE.fullmatch(line):
                action, version, mount = started.groups()
                key = version + (" uninstall" if action == "uninstall" else "")
                self.checks.stick_started(key, mount, key in m.stick_keys, m.sticks.get(mount))
                m.stick_keys.add(key)
        self._log_mark = len(log)

    def _skip_log(self):
        """A new serve: what the last one logged no longer applies."""
        self._log_mark = len(self.unit.root.log_messages())

    def _dial(self, phone, version, project, connect_status):
        self.read_log()
        scene = self.scene()
        outcome = self._one_dial(phone, version, project, connect_status)
        self.checks.dialled(scene, f"PHONE-{phone:04d}" if version else None, outcome)
        self.read_log()
        if outcome[0] == "served" and not outcome[2]:
            self.model.triggered = True
        if outcome[0] == "refused" and not self.model.phones:
            self._sessions_ended()

    def _one_dial(self, number, version, project, connect_status):
        """(kind, reason, re-handshake, touched): served, held, refused with kelpd's reason,
        or what went wrong; whether kelpd re-handshook; a line of a bring-up or a trigger
        during the dial."""
        unit, m = self.unit, self.model
        phone_id = f"PHONE-{number:04d}"
        p = unit.phone(phone_id if version else None, number)
        mark = len(unit.root.log_messages())
        p.dial()
        live = LivePhone(p, phone_id, served=False, opened_at=unit.clock.now())
        m.phones.append(live)
        kind, reason = self._await(p, mark, first="VersionRequest")
        if kind == "VersionRequest":
            if version:
                p.answer_version()
            p.request_info()
            kind, reason = self._await(p, mark)
        since = unit.root.log_messages()[mark:]
        rehandshake = any(l.startswith(REHANDSHAKE) and l.endswith(f"({p.peer})") for l in since)
        # What a re-handshake must not do: bring the hotspot up, trigger Android Auto.
        touched = next((l for l in since if l.startswith(("AP up: ", f"$ {trigger(unit.root)}"))),
                       None)
        if kind == "refused":
            m.phones.remove(live)
            p.hang_up()
        if kind == "served":
            live.served = True
            if project:
                kind, reason = self._join(p) or (kind, reason)
                live.projecting = kind == "served"
                if live.projecting and connect_status:
                    p.report_connected(0)
                    if version:
                        m.memory = phone_id
        return (kind, reason, rehandshake, touched)

    def _join(self, p):
        """The phone joins the hotspot and connects to Android Auto; a hotspot that died
        just before is back within a supervisor cycle and a bring-up."""
        deadline = time.monotonic() + JOIN_BOUND * (SANITIZED_SLACK if SANITIZED else 1)
        while True:
            try:
                p.join()
                return None
            except PhoneError as e:
                if time.monotonic() > deadline:
                    if self.unit.count("dnsmasq") == 0 and not self.checks.part_rule(
                            "a dnsmasq that died starts again only with the next bring-up"):
                        return None
                    return ("cannot join", str(e))
                self.unit.pass_time(0.5)

    def _await(self, p, mark, first="StartRequest"):
        """`first` arrived (a StartRequest: then the InfoResponse too, "served"), refused
        (with the reason logged), held (kept waiting, as the log says), or silent when
        none of them within the bound. Where kelpd waits for what will never come (an
        Android Auto that never listens, a hostapd that never starts), its clock runs."""
        deadline = time.monotonic() + SERVE_BOUND * (SANITIZED_SLACK if SANITIZED else 1)
        held = (WIRED_HOLD, f"leaving it waiting ({p.peer})")
        stuck = self.model.aa_mode == "never" or self.model.hostapd_mode == "never"
        while time.monotonic() < deadline:
            try:
                got = p.read(timeout=0.05 if stuck else 0.2)
            except TimeoutError:
                got = ()
            except OSError:
                got = None
            log = self.unit.root.log_messages()[mark:]
            if got is None:
                time.sleep(0.2)
                log = self.unit.root.log_messages()[mark:]
                reasons = [l[len("cannot serve phone: "):] for l in log
                           if l.startswith("cannot serve phone: ")]
                return ("refused", reasons[-1] if reasons else None)
            if got:
                if got[0] != first:
                    return ("unexpected", got[0])
                if first != "StartRequest":
                    return (first, None)
                p.start_request = got[1]
                p.expect("InfoResponse")
                return ("served", None)
            if any(l == held[0] or l.endswith(held[1]) for l in log):
                return ("held", None)
            if stuck:
                self.unit.pass_time(1)
        return ("silent", None)

    def _leave(self, which):
        m = self.model
        if not m.phones:
            return
        live = m.phones.pop(which % len(m.phones))
        # Off Android Auto before the channel goes, so that kelpd's end of the last session
        # sees what the drive sees.
        if live.projecting:
            live.phone.leave()
        live.phone.hang_up()
        if not m.phones:
            self._sessions_ended()

    def _usb_plug(self):
        self.unit.aa.plug_phone()
        self.model.usb = True
        self.checks.no_hotspot_on_usb()

    def _usb_unplug(self):
        unit = self.unit
        if not self.model.usb:
            return
        self.prune()
        waiting = list(self.model.phones)
        unit.aa.unplug_phone()
        self.model.usb = False
        unit.pass_time(3.5)  # the unplug grace, after which waiting phones are hung up
        self.checks.hung_up("back to wireless after USB", waiting, [])
        self.prune()

    def _wifi_on(self):
        unit = self.unit
        if unit.wifi_setting() == "1":
            return
        hotspot_up = unit.count("hostapd") > 0
        mark = len(unit.root.log_messages())
        hotspot.set_client_wifi(unit.root, True)
        self._owner_chose("1")
        self.unit.pass_time(4)  # a supervisor cycle
        if hotspot_up:
            # The radio is handed back at the first health check, which waits out the
            # grace after a bring-up.
            self.checks.handed_back(mark, HAND_BACK_BOUND)

    def _owner_chose(self, on):
        m = self.model
        m.owner_wifi, m.owner_at = on, time.time()

    def _wifi_off(self):
        if self.unit.wifi_setting() == "0":
            return
        unit = self.unit
        self.prune()
        open_now = list(self.model.phones)
        hotspot.set_client_wifi(unit.root, False)
        self._owner_chose("0")
        unit.pass_time(4)
        if self.checks.hand_back_undid():
            return
        if unit.root.work("wifi_chosen").exists():
            self.checks.pause_ended(PAUSE_END_BOUND)
            self.checks.hung_up("Wi-Fi turned off", open_now, [])
            self.prune()

    def _kill_hostapd(self):
        self._kill("hostapd")

    def _hotspot_dies(self, times):
        """hostapd dies again and again: each death is restarted, the sixth in a row
        (without ten quiet minutes) gives up. From six on it cannot start again at all,
        so that the deaths come within the idle limit."""
        unit, m = self.unit, self.model
        if times >= 6 and unit.count("hostapd"):
            hotspot.set_hostapd_mode(unit.root, "never")
            try:
                mark, killed_at = len(unit.root.log_messages()), time.time()
                self._kill("hostapd")
                # Each failed start polls hostapd many times: wall-clock time as well.
                deadline = time.monotonic() + GIVE_UP_BOUND * (SANITIZED_SLACK if SANITIZED else 1)
                ended = lambda: any(l in (GIVE_UP_LINE, TAKEN_DOWN)  # noqa: E731
                                    for l in unit.root.log_messages()[mark:])
                while not unit.pass_time(10, until=ended) and time.monotonic() < deadline:
                    pass
                self.checks.gave_up(mark, killed_at)
            finally:
                hotspot.set_hostapd_mode(unit.root, m.hostapd_mode)
            return
        for _ in range(times):
            if unit.count("hostapd") == 0:
                return
            mark, killed_at = len(unit.root.log_messages()), time.time()
            self._kill("hostapd")
            died = lambda: any(DEATH.fullmatch(l) for l in unit.root.log_messages()[mark:])  # noqa
            if not unit.pass_time(HEALTH_BOUND, until=died):
                return  # taken down meanwhile, or no longer watched (a pause, USB)
            if self.checks.death_handled(mark, killed_at):
                return  # given up

    def _kill_dnsmasq(self):
        self._kill("dnsmasq")

    def _kill(self, name):
        unit = self.unit
        if unit.real:
            for pid in real.processes(unit.daemon.pid, name):
                with contextlib.suppress(ProcessLookupError):
                    real.kill_in_namespace(unit.daemon.pid, pid)
        elif hotspot.process_pid(unit.root, name) is not None:
            hotspot.kill_process(unit.root, name)
        unit.pass_time(1)

    def _aa_stop_listening(self):
        """The app dies and comes back: its listener and its connections are gone."""
        self.unit.aa.stop_listening()
        self._aa_lose_phone()

    def _aa_lose_phone(self):
        self.unit.aa.disconnect_phones()
        for p in self.model.phones:
            p.projecting = False

    def _car_off(self):
        up = self.unit.count("hostapd") > 0
        mark = len(self.unit.root.log_messages())
        self._command("car-off")
        self.unit.pass_time(2)
        self.checks.car_off(up, mark)

    def _reconnect(self):
        unit, m = self.unit, self.model
        self.prune()
        quiet = not m.usb and not unit.aa.connected()
        cut_off = unit.clock.now() - RECONNECT_CUT_OFF
        old = [p for p in m.phones if p.opened_at < cut_off - 1] if quiet else []
        young = [p for p in m.phones if p.opened_at > cut_off + 1] if quiet else list(m.phones)
        self._command("reconnect")
        unit.pass_time(1)
        self.checks.hung_up("reconnect asked from the launcher", old, young)
        if quiet:
            self.checks.pause_ended(1)
        self.prune()

    def _support_open(self):
        self._command("support-open")

    def _status(self):
        out = self._command("status")
        self.checks.status_output(out.stdout.decode(errors="replace"))

    def _ap_down(self):
        unit, m = self.unit, self.model
        stale = not unit.count("hostapd") and not unit.root.work("ap_held").exists()
        self._command("ap-down")
        if stale and m.owner_wifi == "0" and unit.wifi_setting() == "1" and \
                self.checks.part_rule(WIFI_STALE):
            m.owner_wifi = "1"  # as the tear-down left it

    def _ap_up(self, secs):
        # The technician's hotspot belongs to its own process: only on a unit whose own
        # hotspot is down and with no phone about.
        if self.unit.count("hostapd") or self.model.phones or self.model.usb:
            return
        self._command("ap-up", str(secs), timeout=secs + 60)

    def _command(self, *args, timeout=60):
        out = self.unit.run(*args, timeout=timeout)
        if out.returncode != 0 and args[0] not in ("ap-up",):
            raise Broken(f"kelpd {' '.join(args)} exited {out.returncode}: "
                         f"{out.stderr.decode(errors='replace')}")
        return out

    def _upgrade(self, store):
        unit = self.unit
        unit.root.write("/data/local/tmp/kelp/patch_state", "wanted\n")
        s = unit.store
        with contextlib.suppress(Exception):
            s.down()
        if store != "down":
            s.answer({"up": patches_reply(),
                      "bad_set": patches_reply({**patch_set(), "extra-kelp.patch": "x"}),
                      "error": Reply(500, b"{}")}[store])
            s.up()
        out = unit.upgrade()
        ok = out.returncode == 0
        if ok:
            unit.aa.set_patched(True)  # what the patch script does to the app
            self.model.patched = True
        self.checks.upgraded(store, out, self.model)

    def _app_updated(self):
        """The store updates Android Auto: its patch is gone until an upgrade."""
        self.unit.aa.set_patched(False)
        self.model.patched = False

    def _stick_in(self, mount, version, kind):
        root, m = self.unit.root, self.model
        if kind == "installed":
            root.write(f"{WORK}/installed.version", version + "\n")
        sticks.remove_stick(root, mount)
        sticks.insert_stick(root, mount, version, uninstall=kind == "uninstall",
                            sums=kind != "no_sums")
        m.sticks[mount] = (version, kind)
        mark = len(root.log_messages())
        expected = self._stick_starts()
        self.unit.pass_time(STICK_LOOK_SECS)
        self.checks.sticks_started(expected, mark)

    def _stick_starts(self):
        """The installers the next look starts, as the rules have it."""
        m, starts, keys = self.model, [], set(self.model.stick_keys)
        installed = self.unit.root.work("installed.version")
        installed = installed.read_text().strip() if installed.exists() else None
        for mount in sticks.MOUNTS:
            if mount not in m.sticks:
                continue
            version, kind = m.sticks[mount]
            uninstall = kind == "uninstall"
            key = version + (" uninstall" if uninstall else "")
            if kind == "no_sums" or (not uninstall and version == installed) or key in keys:
                continue
            keys.add(key)
            starts.append(STICK_START.format("uninstall" if uninstall else "install", version,
                                             mount))
        return starts

    def _stick_out(self, mount):
        sticks.remove_stick(self.unit.root, mount)
        self.model.sticks.pop(mount, None)

    def _power_cut(self, inside=None):
        if inside and self.unit.arm_cut(inside):
            return  # the cut comes with that line, in this event or a later one
        self.unit.power_cut()
        self._boot()

    def _boot(self):
        unit, m = self.unit, self.model
        for p in m.phones:
            with contextlib.suppress(OSError):
                p.phone.hang_up()
        m.phones.clear()
        if unit.cut_fired.is_set():
            unit.power_cut()
        unit.boot()
        m.memory, m.triggered, m.permission = None, False, True
        m.stick_keys.clear()
        self._skip_log()
        self.checks.booted()

    def _serve_restart(self):
        """kelpd alone ends and starts again; what it finds it adopts or takes down."""
        unit, m = self.unit, self.model
        for p in m.phones:
            with contextlib.suppress(OSError):
                p.phone.hang_up()
        m.phones.clear()
        unit.end_serve()
        # Real programs end with the namespace; simulated ones are records that stay.
        found = (not unit.real and unit.count("hostapd") > 0, unit.aa.connected(),
                 unit.root.work("ap_held").exists())
        mark = len(unit.root.log_messages())
        unit.start()
        m.memory, m.triggered = None, False
        self._skip_log()
        self.checks.restarted(*found, mark)

    def _replug(self):
        """The USB phone is pulled and plugged in again within the unplug grace."""
        if not self.model.usb:
            return  # nothing plugged in to pull
        self.unit.aa.unplug_phone()
        self.unit.pass_time(1)
        self.unit.aa.plug_phone()
        self.checks.no_hotspot_on_usb()

    def _permission(self, granted):
        """Android Auto's network permission, as its process's groups show it."""
        self.unit.aa.run(groups=DEFAULT_GROUPS if granted else "1003")
        self.model.permission = granted

    def _aa_mode(self, mode):
        self.unit.aa.answer_trigger(listen_after=AA_MODES[mode], end_after=0.1)
        self.model.aa_mode = mode

    def _hostapd_mode(self, mode):
        hotspot.set_hostapd_mode(self.unit.root, mode)
        self.model.hostapd_mode = mode

    def _retry(self, store):
        """Two minutes of the unit's clock with an upgrade wanted (or done): the daemon's
        own retry runs once a minute while it is not done."""
        unit = self.unit
        state = unit.root.work("patch_state")
        if store != "up" or not state.exists():
            unit.root.write(f"{WORK}/patch_state", "wanted\n")
        wanted = state.read_text().strip() != "done"
        mark = len(unit.root.log_messages())
        unit.pass_time(RETRY_WINDOW)
        self.checks.retried(wanted, mark)

    # --- longer stretches of a day, whose steps seldom meet in that order by chance ------

    def _then(self, kind, **params):
        """One step of a longer event, with every promise checked after it."""
        self.play([kind, params])
        self.checks.after_event()

    def _owner_break(self, phone):
        """A phone projects; the owner switches client Wi-Fi on and, once the radio is
        handed back, off again; a phone comes back, then the car stands quiet. Nothing of
        the hand-back may keep the next hotspot from its idle take-down."""
        self._then("dial", phone=phone, **PROJECTING)
        self._then("wifi_on")
        self.unit.pass_time(HAND_BACK_END_SECS)
        self._then("wifi_off")
        self._then("dial", phone=phone, **PROJECTING)
        self._quiet(self._event_began)  # from the start of that dial

    def _next_phone(self, phone):
        """A phone projects and leaves; Android Auto restarts, and after the trigger's
        in-flight window another phone dials: with no session left, TCP mode is
        triggered for it afresh."""
        self._then("dial", phone=phone, **PROJECTING)
        self._then("leave", which=-1)
        self._then("aa_stop_listening")
        self.unit.pass_time(TRIGGER_IN_FLIGHT_SECS)
        self._dial(phone=phone % 3 + 1, **PROJECTING)

    def _quiet(self, began=None):
        """Every phone goes; then nothing happens for longer than the idle limit."""
        unit, m = self.unit, self.model
        # The idle time is counted from the start of the step before: kelpd's may start
        # there, as that step's phone may be turned away or end its session while the step
        # still runs, and the phones' going below passes time on the unit's clock too.
        began = self._previous_began if began is None else began
        up = unit.count("hostapd") > 0
        unit.aa.disconnect_phones()
        for p in m.phones:
            p.phone.hang_up()
        if m.phones:
            m.phones.clear()
            self._sessions_ended()
        mark = len(unit.root.log_messages())
        gone = lambda: unit.count("hostapd") == 0  # noqa: E731
        unit.pass_time(QUIET_SECS, until=gone if up else None)
        taken_down = unit.clock.now() - began if up and gone() else None
        unit.pass_time(QUIET_SECS - (unit.clock.now() - began))
        self.checks.quiet_spell(up, taken_down, mark)

