"""The events of a car's day, each with its weight, and what the drive knows of the unit
that its promises rest on (the owner's Wi-Fi choice, the USB port, the app's patch, the
phones with an open channel). An event is data, [kind, params]; the seed makes them, and
the same list plays the same day again."""

import contextlib
import time
from dataclasses import dataclass, field

from kelpsim import hotspot, real, sticks
from kelpsim.drive.unit import SANITIZED
from kelpsim.netsim import Reply
from kelpsim.phone import PhoneError
from kelpsim.store import patch_set, patches_reply

PAUSE_REASON = "owner turned Wi-Fi on; leaving it alone until they turn it off"
USB_REASONS = ("phone is connected over USB; wired wins, leaving Wi-Fi alone",
               "phone is connected over USB; wired wins")
WIRED_HOLD = "phone is connected over USB; wired wins, ignoring wireless request"
# A phone is told where to go within the bring-up's wait for the client Wi-Fi (6 s), two
# hostapd starts and Android Auto's 30 s to open its port.
SERVE_BOUND = 45
WIFI_AP_DOWN = ("after ap-down beside the daemon's hotspot, the daemon's restart keeps the "
                "client Wi-Fi state from before it")
WIFI_STALE = ("ap-down with the hotspot down applies the Wi-Fi state saved at the last "
              "bring-up, over the owner's later choice")
JOIN_BOUND = 15
HAND_BACK_BOUND = 15  # the 10 s grace after a bring-up, a cycle, a margin
PAUSE_END_BOUND = 8  # two supervisor cycles and a margin
QUIET_SECS = 72  # idle limit 60 s, a supervisor cycle on each side, the tear-down
SANITIZED_SLACK = 3


class Broken(AssertionError):
    """A promise did not hold."""


@dataclass
class LivePhone:
    phone: object
    phone_id: str
    served: bool
    projecting: bool = False


@dataclass
class Model:
    """What the drive itself did to the unit."""
    owner_wifi: str = "1"
    usb: bool = False
    patched: bool = True
    phones: list = field(default_factory=list)
    # Why, as the rules have it, client Wi-Fi may not come back as the owner had it.
    wifi_rule: str = None


WEIGHTS = {
    "dial": 16, "leave": 8, "usb_plug": 2, "usb_unplug": 5, "wifi_on": 3, "wifi_off": 3,
    "kill_hostapd": 3, "kill_dnsmasq": 3, "aa_stop_listening": 2, "aa_lose_phone": 3,
    "car_off": 2, "reconnect": 3, "upgrade": 3, "app_updated": 1, "stick_in": 2,
    "stick_out": 2, "support_open": 2, "ap_up": 1, "ap_down": 2, "status": 3,
    "power_cut": 2, "quiet": 2,
}


def make_event(rng, kind):
    """The parameters of one event of `kind`, drawn from `rng`."""
    if kind == "dial":
        return [kind, {"phone": rng.randint(1, 3), "version": rng.random() < 0.85,
                       "project": rng.random() < 0.7, "connect_status": rng.random() < 0.8}]
    if kind == "leave":
        return [kind, {"which": rng.randint(0, 5)}]
    if kind == "upgrade":
        return [kind, {"store": rng.choice(["up", "up", "up", "down", "bad_set", "error"])}]
    if kind == "stick_in":
        return [kind, {"mount": rng.choice(sticks.MOUNTS), "version": f"1.{rng.randint(1, 4)}"}]
    if kind == "stick_out":
        return [kind, {"mount": rng.choice(sticks.MOUNTS)}]
    if kind == "ap_up":
        return [kind, {"secs": rng.randint(2, 6)}]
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

    def play(self, event):
        kind, params = event
        self.unit.tick()
        getattr(self, "_" + kind)(**params)
        if self.unit.radio_gone():
            for p in self.model.phones:
                p.projecting = False

    def _forbidden(self):
        """Why a phone dialling now must not be served, if anything forbids it."""
        m = self.model
        if m.usb:
            return "usb"
        if self.unit.root.work("wifi_chosen").exists() and m.owner_wifi == "1":
            return "pause"
        if not m.patched:
            return "unpatched"
        return None

    def _dial(self, phone, version, project, connect_status):
        m = self.model
        others = list(m.phones)  # any open channel, served or held
        forbidden = self._forbidden()
        outcome = self._one_dial(phone, version, project, connect_status)
        if outcome[0] == "refused" and forbidden is None and not others:
            # A phone refused dials again; the second time nothing may stand in its way.
            outcome = self._one_dial(phone, version, project, connect_status)
        self.checks.dialled(forbidden, bool(others), outcome)

    def _one_dial(self, number, version, project, connect_status):
        unit, m = self.unit, self.model
        phone_id = f"PHONE-{number:04d}"
        p = unit.phone(phone_id if version else None, number)
        mark = len(unit.root.log_messages())
        p.dial()
        live = LivePhone(p, phone_id, served=False)
        m.phones.append(live)
        outcome = self._await(p, mark, first="VersionRequest")
        if outcome[0] == "VersionRequest":
            if version:
                p.answer_version()
            p.request_info()
            outcome = self._await(p, mark)
        if outcome[0] == "refused":
            m.phones.remove(live)
            p.hang_up()
        if outcome[0] == "served":
            live.served = True
            if project:
                outcome = self._join(p) or outcome
                live.projecting = outcome[0] == "served"
                if live.projecting and connect_status:
                    p.report_connected(0)
        return outcome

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
                time.sleep(0.5)

    def _await(self, p, mark, first="StartRequest"):
        """`first` arrived (a StartRequest: then the InfoResponse too, "served"), refused
        (with the reason logged), held (kept waiting, as the log says), or silent when
        none of them within the bound."""
        deadline = time.monotonic() + SERVE_BOUND * (SANITIZED_SLACK if SANITIZED else 1)
        held = (WIRED_HOLD, f"leaving it waiting ({p.peer})")
        while time.monotonic() < deadline:
            try:
                got = p.read(timeout=0.2)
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
        return ("silent", None)

    def _leave(self, which):
        m = self.model
        if not m.phones:
            return
        live = m.phones.pop(which % len(m.phones))
        live.phone.hang_up()
        if live.projecting:
            live.phone.leave()

    def _usb_plug(self):
        self.unit.aa.plug_phone()
        self.model.usb = True
        self.checks.no_hotspot_on_usb()

    def _usb_unplug(self):
        self.unit.aa.unplug_phone()
        self.model.usb = False
        self.unit.pass_time(3.5)  # the unplug grace, after which waiting phones are hung up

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
        m.owner_wifi = on
        if m.wifi_rule == WIFI_STALE:
            m.wifi_rule = None  # the next bring-up records the owner's choice

    def _wifi_off(self):
        if self.unit.wifi_setting() == "0":
            return
        hotspot.set_client_wifi(self.unit.root, False)
        self._owner_chose("0")
        self.unit.pass_time(4)
        if self.unit.root.work("wifi_chosen").exists():
            self.checks.pause_ended(PAUSE_END_BOUND)

    def _kill_hostapd(self):
        self._kill("hostapd")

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
        self._command("car-off")
        self.unit.pass_time(2)

    def _reconnect(self):
        self._command("reconnect")
        self.unit.pass_time(1)

    def _support_open(self):
        self._command("support-open")

    def _status(self):
        out = self._command("status")
        self.checks.status_output(out.stdout.decode(errors="replace"))

    def _ap_down(self):
        self.model.wifi_rule = WIFI_AP_DOWN if self.unit.count("hostapd") else WIFI_STALE
        self._command("ap-down")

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

    def _stick_in(self, mount, version):
        sticks.insert_stick(self.unit.root, mount, version)

    def _stick_out(self, mount):
        sticks.remove_stick(self.unit.root, mount)

    def _power_cut(self):
        unit, m = self.unit, self.model
        for p in m.phones:
            with contextlib.suppress(OSError):
                p.phone.hang_up()
        m.phones.clear()
        unit.power_cut()
        unit.boot()
        self.checks.booted()

    def _quiet(self):
        """Every phone goes; then nothing happens for longer than the idle limit."""
        unit, m = self.unit, self.model
        for p in m.phones:
            p.phone.hang_up()
        m.phones.clear()
        unit.aa.disconnect_phones()
        began, up = unit.clock.now(), unit.count("hostapd") > 0
        mark = len(unit.root.log_messages())
        gone = lambda: unit.count("hostapd") == 0  # noqa: E731
        unit.pass_time(QUIET_SECS, until=gone if up else None)
        taken_down = unit.clock.now() - began if up and gone() else None
        unit.pass_time(QUIET_SECS - (unit.clock.now() - began))
        self.checks.quiet_spell(up, taken_down, mark)
        if m.wifi_rule == WIFI_AP_DOWN:
            m.wifi_rule = None  # the daemon's own tear-down is behind it now

