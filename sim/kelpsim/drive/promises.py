"""The promises a drive checks after every event, each within the bound it has (and a
small margin), counted as they are checked. A promise that does not hold raises Broken
with its name, which the shrinking step keeps while it drops events."""

import collections
import os
import re
import time

from kelpsim import eventually, resting_usage
from kelpsim.drive.events import PAUSE_REASON, USB_REASONS, Broken
from kelpsim.drive.unit import SANITIZED

LINE = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ [^\x00-\x08\x0a-\x1f\x7f]+")
HANDED_BACK = "Wi-Fi turned on in Settings; pausing wireless Android Auto until it is turned off"
RESTARTED = "$ svc wifi enable -> 0"
TRIGGERED = "TCP mode already triggered in this session"
NOT_PATCHED = "Android Auto on this head unit is not patched"
IDLE_LIMIT = 60
IDLE_TAKE_DOWN = f"no phone for {IDLE_LIMIT}s; taking the AP down"
# kelpd's resident memory at a quiet spell may exceed its start by this much (KiB).
MEMORY_BOUND_KIB = 8 * 1024


class Promise(Broken):
    def __init__(self, name, detail):
        super().__init__(f"{name}: {detail}")
        self.name = name


def within(secs, test, name, detail):
    """`test()` holds now or within `secs`."""
    try:
        eventually(test, name, secs)
    except TimeoutError:
        raise Promise(name, detail() if callable(detail) else detail) from None


# What a command under way may still need of the wall clock once the unit's timers have
# run out.
REAL_SLACK = 10 if SANITIZED else 5


def within_timers(unit, secs, test, name, detail):
    """`test()` holds within `secs` of the unit's clock (passed quickly), or a little
    wall-clock time after."""
    if not unit.pass_time(secs, until=test):
        within(REAL_SLACK, test, name, detail)


class Checks:
    def __init__(self, unit, model, strict=False):
        self.strict = strict
        self.unit = unit
        self.model = model
        self.counts = collections.Counter()
        self._log_seen = 0
        self.resting = None

    def _check(self, name):
        self.counts[name] += 1

    def part_rule(self, what):
        """A rule kelpd keeps that itself breaks a promise: counted, and broken only
        when the drive is strict."""
        self.counts[f"(as the rules have it: {what})"] += 1
        return not self.strict

    # --- after every event ---------------------------------------------------------------

    def after_event(self):
        unit = self.unit
        self._check("daemon runs")
        if unit.daemon.proc.poll() is not None:
            raise Promise("daemon runs", f"kelpd exited with {unit.daemon.proc.returncode}")
        self._sanitizers()
        self._log_lines()
        for name in ("hostapd", "dnsmasq"):
            self._check(f"at most one {name}")
            within(2, lambda: unit.count(name) <= 1, f"at most one {name}",
                   lambda: f"{unit.count(name)} {name} processes")
        name = "port 5555 blocked while the hotspot is up"
        self._check(name)
        within(5, lambda: unit.count("hostapd") == 0 or unit.port_rule(), name,
               "hostapd runs and the DROP rule for 5555 on wlan0 is missing")
        if self.model.usb:
            self.no_hotspot_on_usb()

    def _sanitizers(self):
        self._check("no sanitizer report")
        reports = sorted(os.listdir(self.unit.sanitizer_dir))
        if reports:
            text = "".join(open(os.path.join(self.unit.sanitizer_dir, r),
                                errors="replace").read() for r in reports)
            raise Promise("no sanitizer report", text[:20000])

    def _log_lines(self):
        self._check("log lines well formed")
        f = self.unit.root.work("kelpd.log")
        data = f.read_bytes() if f.exists() else b""
        if len(data) < self._log_seen:
            self._log_seen = 0  # a new generation
        new, self._log_seen = data[self._log_seen:], len(data)
        for raw in new.splitlines():
            try:
                line = raw.decode()
            except UnicodeDecodeError:
                raise Promise("log lines well formed", f"not UTF-8: {raw[:200]!r}")
            if not LINE.fullmatch(line) or " PANIC: " in line:
                raise Promise("log lines well formed", repr(line[:300]))

    def booted(self):
        self._log_seen = 0
        self.resting = None

    # --- after particular events -----------------------------------------------------------

    def no_hotspot_on_usb(self):
        self._check("no hotspot while a phone is on USB")
        within(5, lambda: self.unit.count("hostapd") == 0, "no hotspot while a phone is on USB",
               "hostapd still runs 5 s after a phone was plugged in")

    def dialled(self, forbidden, others, outcome):
        kind, reason = outcome
        name = {"usb": "wired wins", "pause": "the owner's Wi-Fi pause holds",
                "unpatched": "no service while unpatched"}.get(
                    forbidden, "a phone that may be served gets its InfoResponse")
        self._check(name)
        if kind == "refused" and reason == TRIGGERED and self.part_rule(
                "a session still open keeps TCP mode triggered, so a new phone is refused "
                "while Android Auto does not listen"):
            return
        if kind in ("silent", "unexpected", "cannot join"):
            raise Promise(name, f"the phone dialled and got {kind} {reason or ''}".strip())
        if forbidden == "usb":
            if not (kind == "held" or (kind == "refused" and reason in USB_REASONS)):
                raise Promise(name, f"a phone dialled while one is on USB: {kind} {reason}")
        elif forbidden == "pause":
            if not (kind == "refused" and reason == PAUSE_REASON):
                raise Promise(name, f"a phone dialled during the Wi-Fi pause: {kind} {reason}")
        elif forbidden == "unpatched":
            if not others and not (kind == "refused" and (reason or "").startswith(NOT_PATCHED)):
                raise Promise(name, f"a phone dialled while unpatched: {kind} {reason}")
        elif not others and kind != "served":
            raise Promise(name, f"nothing forbade it, yet the phone was {kind}: {reason}")

    def handed_back(self, mark, secs):
        name = "the owner's Wi-Fi switch-on is honoured"
        self._check(name)
        log = self.unit.root.log_messages

        def done():  # the hand-back's last step, or a hotspot gone another way
            since = log()[mark:]
            return (HANDED_BACK in since and RESTARTED in since[since.index(HANDED_BACK):]
                    or self.unit.count("hostapd") == 0)
        within_timers(self.unit, secs, done, name, f"the radio was not handed back within "
                                                   f"{secs} s of the owner switching Wi-Fi on")

    def pause_ended(self, secs):
        name = "the Wi-Fi pause ends when the owner switches Wi-Fi off"
        self._check(name)
        within_timers(self.unit, secs, lambda: not self.unit.root.work("wifi_chosen").exists(),
                      name, f"wifi_chosen is still there {secs} s after the owner switched "
                            "Wi-Fi off")

    def status_output(self, text):
        self._check("status is name=value lines")
        lines = text.splitlines()
        if len(lines) != 6 or not all(re.match(r"[a-z_]+=\S", l) for l in lines):
            raise Promise("status is name=value lines", repr(text))

    def upgraded(self, store, out, model):
        name = "the upgrade ends done once the store answers well"
        self._check(name)
        state = self.unit.root.work("patch_state").read_text().strip()
        err = out.stderr.decode(errors="replace")
        if store == "up":
            if out.returncode != 0 and "another upgrade run is in progress" in err:
                pass  # the daemon's own retry held the lock at that moment
            elif out.returncode != 0 or state != "done":
                raise Promise(name, f"store up, run exited {out.returncode} ({err.strip()}), "
                                    f"patch_state {state!r}")
        elif out.returncode == 0 or not state.startswith("error: "):
            raise Promise("a failed upgrade says why", f"store {store}: run exited "
                          f"{out.returncode}, patch_state {state!r}")

    def _settled(self):
        time.sleep(1)
        return resting_usage(self.unit.daemon.pid)

    def quiet_spell(self, was_up, taken_down, mark):
        """`taken_down`: the seconds after the last phone went at which the hotspot was
        seen gone, None when it was still there at the spell's end."""
        unit, m = self.unit, self.model
        if was_up and taken_down is not None:
            name = "an idle hotspot stays up for the idle limit"
            self._check(name)
            # The hotspot may also go with a bring-up that failed meanwhile, which logs why.
            if taken_down < IDLE_LIMIT and IDLE_TAKE_DOWN in unit.root.log_messages()[mark:]:
                raise Promise(name, f"taken down idle {taken_down:.1f} s after the last phone "
                                    "left")
        name = "idle take-down restores client Wi-Fi"
        self._check(name)
        within(5, lambda: unit.count("hostapd") == 0 and unit.count("dnsmasq") == 0,
               name, lambda: f"{unit.count('hostapd')} hostapd and {unit.count('dnsmasq')} "
                             "dnsmasq past the idle limit after the last phone left")
        if m.wifi_rule and unit.wifi_setting() != m.owner_wifi and self.part_rule(m.wifi_rule):
            pass
        else:
            within(5, lambda: unit.wifi_setting() == m.owner_wifi, name,
                   lambda: f"client Wi-Fi is {unit.wifi_setting()!r} after the idle take-down;"
                           f" the owner had it {m.owner_wifi!r}")
        self._check("nothing left that blocks the next phone or upgrade")
        self._markers()
        self._check("port 5555 rule follows the support window")
        within_timers(unit, 25, lambda: unit.port_rule() == (not unit.support_open()),
                      "port 5555 rule follows the support window",
                      lambda: f"rule present={unit.port_rule()} with the hotspot down and the "
                              f"window {'open' if unit.support_open() else 'closed'}")
        self._resting()

    def _markers(self):
        work = self.unit.root.work
        blocking = "nothing left that blocks the next phone or upgrade"
        if work("wifi_chosen").exists() and self.model.owner_wifi == "0":
            raise Promise(blocking, "wifi_chosen is left with the owner's Wi-Fi off")
        if work("patch.lock").exists():
            raise Promise(blocking, "patch.lock is left")
        if work("patches").exists():
            raise Promise(blocking, "the patches folder is left")

    def _resting(self):
        unit = self.unit
        self._check("resting descriptors and threads")
        # The least of a few settled looks: one may catch a command under way.
        fds, threads = min(self._settled() for _ in range(3))
        if self.resting is None:
            self.resting = (fds, threads)
        if fds > self.resting[0] or threads > self.resting[1]:
            pid = unit.daemon.pid
            held = sorted(os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(
                f"/proc/{pid}/fd"))
            raise Promise("resting descriptors and threads",
                          f"{fds} descriptors and {threads} threads at rest, "
                          f"{self.resting[0]} and {self.resting[1]} before: {held}")
        self.resting = (fds, threads)
        if not SANITIZED:
            self._check("memory within its bound")
            rss = unit.usage()[2]
            if rss > unit.start_rss + MEMORY_BOUND_KIB:
                raise Promise("memory within its bound",
                              f"VmRSS {rss} KiB, {unit.start_rss} KiB at the start")
