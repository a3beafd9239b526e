"""The promises a drive checks after every event, each within the bound it has (and a
small margin), counted as they are checked. A promise that does not hold raises Broken
with its name, which the shrinking step keeps while it drops events."""

import calendar
import collections
import os
import re
import time

from kelpsim import eventually, resting_usage
from kelpsim.drive.events import (DEATH, HANDED_BACK, PAUSE_REASON, RESTARTED, USB_REASONS,
                                  WORK, Broken)
from kelpsim.drive.unit import SANITIZED
from kelpsim.phone import SERVING

LINE = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ [^\x00-\x08\x0a-\x1f\x7f]+")
TRIGGERED = "TCP mode already triggered in this session"
NOT_PATCHED = "Android Auto on this head unit is not patched"
NO_PERMISSION = "Android Auto has no network permission yet; the radio needs a restart"
AA_DID_NOT_OPEN = "Android Auto did not open TCP 5288"
IN_FLIGHT_FAILED = "TCP mode trigger in flight did not finish"
ADOPTED = "adopting running AP with a live Android Auto session"
LEFT = "AP left running by an earlier daemon with no session; taking it down"
NEVER_TAKEN_DOWN = "AP of an earlier daemon was never taken down; restoring client Wi-Fi"
RETRY_FAILED = "upgrade not applied yet: "
UPGRADE_APPLIED = "upgrade applied"
TAKEN_DOWN = "AP down, restoring client Wi-Fi"
GAVE_UP = "AP keeps dying; giving up and handing Wi-Fi back"
# A bring-up under way (a restart with its two hostapd starts and their waits), then what
# follows it: a tear-down, or the next supervisor cycle's take-down or hand-back.
UNDER_WAY_BOUND = 40
BRING_UP = "AP up: "
# A bring-up's outcome as its callers log it, or a new start of kelpd after a cut.
BRING_UP_ENDED = ("AP ENABLED on ", "AP restart failed: ", "cannot serve phone: ", SERVING)
CAR_OFF = "car turned off (Bluetooth off); taking the AP down"
HAND_BACK_SECS = 3  # its commands and its second between disable and enable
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
    """`test()` holds within `secs` of the unit's clock (passed quickly), or as many
    seconds of the wall clock after: the programs kelpd runs meanwhile (a bring-up's polls
    of hostapd) take the wall clock's time."""
    if not unit.pass_time(secs, until=test):
        within(max(REAL_SLACK, secs), test, name, detail)


class Checks:
    def __init__(self, unit, model, strict=False):
        self.strict = strict
        self.unit = unit
        self.model = model
        self.counts = collections.Counter()
        self._log_seen = 0
        # Descriptors and threads, and memory, at the drive's first rest: every later
        # rest, in any boot, has no more.
        self.resting = None
        self.first_rss = None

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
        self.owner_wifi_kept()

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
        self._log_seen = 0  # the boot's checks read the log afresh; the resting figures stay

    def restarted(self, hotspot_was_up, aa_was_connected, held, mark):
        """A new serve adopts a hotspot that carries Android Auto's session and takes down
        any other it finds, or one cut off without a tear-down."""
        unit = self.unit
        name = "a new serve adopts or removes the hotspot it finds"
        self._check(name)
        log = lambda: unit.root.log_messages()[mark:]  # noqa: E731
        if hotspot_was_up and aa_was_connected:
            wanted = (ADOPTED, LEFT)  # LEFT when the health check found hostapd not enabled
        elif hotspot_was_up:
            wanted = (LEFT,)
        elif held:
            wanted = (NEVER_TAKEN_DOWN,)
        else:
            return
        within(REAL_SLACK * 2, lambda: any(l in wanted for l in log()), name,
               f"none of {wanted} logged by the new serve")
        if ADOPTED not in log():
            within(REAL_SLACK, lambda: unit.count("hostapd") == 0, name,
                   "the new serve left the hotspot it found running")

    def stick_started(self, key, mount, again, stick):
        """A stick's installer starts once per boot per key, never without SHA1SUMS, never
        for the installed version."""
        name = "a stick's installer starts once per boot, only for a prepared stick"
        self._check(name)
        if again:
            raise Promise(name, f"{key!r} started a second time in this boot ({mount})")
        if stick is None:
            return  # taken out meanwhile
        version, kind = stick
        if kind == "no_sums":
            raise Promise(name, f"the stick in {mount} without SHA1SUMS was started")
        installed = self.unit.root.work("installed.version")
        if kind != "uninstall" and installed.exists() and \
                installed.read_text().strip() == version:
            raise Promise(name, f"the installed version {version} was started from {mount}")

    def sticks_started(self, expected, mark):
        name = "a prepared stick is started at the next look"
        self._check(name)
        started = [l for l in self.unit.root.log_messages()[mark:] if l.endswith(
            "; starting its installer")]
        if sorted(started) != sorted(expected):
            raise Promise(name, f"started {started}, expected {expected}")

    def retried(self, wanted, mark):
        name = "a wanted upgrade is retried once a minute until done"
        self._check(name)
        runs = [l for l in self.unit.root.log_messages()[mark:]
                if l.startswith(RETRY_FAILED) or l == UPGRADE_APPLIED]
        if wanted and not 1 <= len(runs) <= 3:
            raise Promise(name, f"{len(runs)} runs in two minutes with the upgrade wanted")
        if not wanted and runs:
            raise Promise(name, f"{len(runs)} runs in two minutes with the upgrade done")

    # --- after particular events -----------------------------------------------------------

    def no_hotspot_on_usb(self):
        name = "no hotspot while a phone is on USB"
        self._check(name)
        gone = lambda: self.unit.count("hostapd") == 0  # noqa: E731
        if self._bring_up_during(len(self.unit.root.log_messages())):
            # The take-down waits for a bring-up under way (a restart after a death).
            within_timers(self.unit, UNDER_WAY_BOUND, gone, name,
                          "hostapd still runs after a bring-up under way at the plug-in")
        else:
            within(5, gone, name, "hostapd still runs 5 s after a phone was plugged in")

    def dialled(self, scene, phone_id, outcome):
        """Every dial's outcome, whatever else is open: the first rule that applies
        decides it, as the scene before the dial had them."""
        kind, reason, rehandshake, touched = outcome
        name = "every dial is answered"
        self._check(name)
        if kind in ("silent", "unexpected", "cannot join"):
            raise Promise(name, f"the phone dialled and got {kind} {reason or ''}".strip())
        said = f"{kind} {reason or ''}".strip()
        if scene.usb:
            name = "wired wins"
            self._check(name)
            if not (kind == "held" or (kind == "refused" and reason in USB_REASONS)):
                raise Promise(name, f"a phone dialled while one is on USB: {said}")
            return
        if rehandshake or (scene.aa_connected and scene.hotspot):
            self._rehandshake(scene, phone_id, kind, said, rehandshake, touched)
            return
        if kind == "held":
            raise Promise("only a wired phone or one beside the projecting phone waits",
                          "held with no phone on USB and no re-handshake")
        for applies, rule, text in (
                (scene.paused, "the owner's Wi-Fi pause holds", PAUSE_REASON),
                (not scene.patched, "no service while unpatched", NOT_PATCHED),
                (not scene.permission, "no service without network permission", NO_PERMISSION)):
            if applies:
                self._check(rule)
                if kind != "refused" or not (reason or "").startswith(text):
                    raise Promise(rule, f"the phone got {said}")
                if text == NO_PERMISSION:
                    self._needs_restart()
                return
        name = "a phone that may be served gets its InfoResponse"
        self._check(name)
        if kind == "served":
            return
        excuse = self._refusal_rule(scene, reason)
        if excuse is None or not self.part_rule(excuse):
            raise Promise(name, f"nothing forbade it, yet the phone was {said}")

    def _rehandshake(self, scene, phone_id, kind, said, rehandshake, touched):
        name = "a phone dialling beside Android Auto's session is re-handshaken"
        self._check(name)
        if not rehandshake:
            raise Promise(name, f"Android Auto held a phone over the hotspot, yet {said}")
        if not scene.aa_connected:
            raise Promise(name, "re-handshook with no phone on Android Auto")
        if touched and scene.hotspot:
            raise Promise("a re-handshake touches neither the radio nor Android Auto", touched)
        mine = scene.memory is None or scene.memory == phone_id
        if kind != ("served" if mine else "held"):
            raise Promise(name, f"the projecting phone was {scene.memory}, this one "
                                f"{phone_id}: {said}")

    @staticmethod
    def _refusal_rule(scene, reason):
        """The rule that allows this refusal of a phone nothing forbade, or None."""
        reason = reason or ""
        if reason == TRIGGERED and scene.triggered:
            return ("TCP mode is triggered once per phone session: while a session or "
                    "Android Auto's connection lasts, a new phone is refused if the app "
                    "does not listen")
        if reason in (AA_DID_NOT_OPEN, IN_FLIGHT_FAILED) and scene.aa_mode == "never":
            return "Android Auto gets 30 s to open its port"
        if scene.hostapd_mode == "never" and reason not in (TRIGGERED, AA_DID_NOT_OPEN,
                                                            IN_FLIGHT_FAILED):
            return "a bring-up that cannot start hostapd refuses the phone"
        return None

    def _needs_restart(self):
        name = "a refusal for want of network permission asks for a restart"
        self._check(name)
        f = self.unit.root.work("needs_restart")
        if not f.exists() or f.read_text() != self.unit.root.boot_id():
            raise Promise(name, f"needs_restart holds {f.read_text() if f.exists() else None!r}")

    def hung_up(self, reason, gone, kept):
        """kelpd hangs up the channels its rule names (their phones dial again) and
        leaves the others open."""
        name = f"{reason}: the phones are hung up"
        self._check(name)

        def closed(live):
            try:
                return live.phone.read(timeout=0.001) is None
            except TimeoutError:
                return False
            except OSError:
                return True
        within(REAL_SLACK, lambda: all(closed(p) for p in gone), name,
               lambda: f"{sum(not closed(p) for p in gone)} of {len(gone)} channels still open")
        if any(closed(p) for p in kept):
            raise Promise(name, f"a channel outside the rule was hung up: {reason}")

    def death_handled(self, mark, since):
        """A dead hotspot's diagnostics are saved; up to the fifth death in a row it is
        restarted, at the sixth it is given up. True when it was given up."""
        name = "a dead hotspot is restarted, and given up at the sixth death, with diagnostics"
        self._check(name)
        log = lambda: self.unit.root.log_messages()[mark:]  # noqa: E731
        death = next(DEATH.fullmatch(l) for l in log() if DEATH.fullmatch(l))
        n = int(death.group(1))
        if not 1 <= n <= 6:
            raise Promise(name, f"death #{n}")
        after = (GAVE_UP,) if n == 6 else ("AP up: ", "AP restart failed: ")
        within(REAL_SLACK, lambda: any(l.startswith(after) for l in log()), name,
               lambda: f"after death #{n} none of {after}; log: {log()[-20:]}")
        f = self.unit.root.file(death.group(2))
        within(REAL_SLACK, lambda: f.exists() and f.stat().st_size > 0 and
               f.stat().st_mtime >= since - 1, name,
               f"no diagnostics in {death.group(2)} for death #{n}")
        return n == 6

    def gave_up(self, mark, since):
        """A hotspot that cannot start again dies six times, each with its diagnostics,
        and is given up at the sixth."""
        name = "a dead hotspot is restarted, and given up at the sixth death, with diagnostics"
        self._check(name)
        log = self.unit.root.log_messages()[mark:]
        deaths = [DEATH.fullmatch(l) for l in log if DEATH.fullmatch(l)]
        numbers = [int(d.group(1)) for d in deaths]
        if GAVE_UP not in log and any(l in log for l in (TAKEN_DOWN, HANDED_BACK)):
            return  # taken down another way first (idle, car-off, USB) or handed back
        if not numbers or GAVE_UP not in log:
            raise Promise(name, f"deaths {numbers} and no give-up while hostapd cannot start")
        if numbers[-1] != 6 or log.index(GAVE_UP) < log.index(deaths[-1].group(0)):
            raise Promise(name, f"given up after deaths {numbers}")
        for d in deaths:
            f = self.unit.root.file(d.group(2))
            if not (f.exists() and f.stat().st_size > 0 and f.stat().st_mtime >= since - 1):
                raise Promise(name, f"no diagnostics in {d.group(2)} for death #{d.group(1)}")

    def car_off(self, was_up, mark):
        name = "car-off takes the hotspot down"
        self._check(name)
        log = lambda: self.unit.root.log_messages()[mark:]  # noqa: E731
        if not was_up:
            return
        # A bring-up under way (a restart with its waits for hostapd) finishes first.
        within_timers(self.unit, UNDER_WAY_BOUND,
                      lambda: CAR_OFF in log() and self.unit.count("hostapd") == 0, name,
                      lambda: f"{self.unit.count('hostapd')} hostapd after car-off; log: "
                              f"{log()[-20:]}")

    def hand_back_undid(self):
        """The owner switched client Wi-Fi off while a hand-back ran (or a power cut cut it
        short): its last step, or the next start's tear-down, switches it on again, and
        the pause then waits for the next switch-off. True, with the owner's choice taken
        as on, when that is what happened."""
        unit, m = self.unit, self.model
        if m.owner_wifi != "0" or unit.wifi_setting() != "1" or not self._hand_back_near(
                m.owner_at):
            return False
        if not self.part_rule("the hand-back ends by switching client Wi-Fi on; an owner's "
                              "switch-off during it is undone, and the pause holds until "
                              "the next"):
            return False
        m.owner_wifi = "1"
        return True

    def _hand_back_near(self, moment):
        """A hand-back began within its own length of `moment`, as its log line's stamp
        (whole seconds) says."""
        for line in self.unit.root.log_text().splitlines():
            if line.endswith(HANDED_BACK):
                began = calendar.timegm(time.strptime(line[:20], "%Y-%m-%d %H:%M:%SZ"))
                if abs(began - moment) <= HAND_BACK_SECS + 1:
                    return True
        return False

    def owner_wifi_kept(self):
        """Once no hotspot of the unit holds the radio, client Wi-Fi is as the owner last
        chose it (or as an exact rule has it)."""
        unit, m = self.unit, self.model
        name = "client Wi-Fi as the owner chose it once the hotspot is gone"
        held = lambda: unit.root.work("ap_held").exists() or unit.count("hostapd") > 0  # noqa

        def kept():
            return held() or unit.wifi_setting() == m.owner_wifi
        self._check(name)
        if not kept() and self.hand_back_undid():
            return
        within(REAL_SLACK, kept, name, lambda: f"client Wi-Fi is {unit.wifi_setting()!r} with "
                                               f"no hotspot; the owner had it {m.owner_wifi!r}")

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

        def gone():
            return unit.count("hostapd") == 0 and unit.count("dnsmasq") == 0

        def left():
            return (f"{unit.count('hostapd')} hostapd and {unit.count('dnsmasq')} dnsmasq past "
                    "the idle limit after the last phone left")

        if self._bring_up_during(mark):
            # The supervisor looks at idleness only between its restarts, whose waits for
            # hostapd take the wall clock's time: one that ran in the spell finishes first.
            within_timers(unit, UNDER_WAY_BOUND, gone, name, left)
        else:
            within(5, gone, name, left)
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

    def _bring_up_during(self, mark):
        """Whether a bring-up began after the log's line `mark`, or was still under way
        there."""
        log = self.unit.root.log_messages()
        begun = max((i for i, l in enumerate(log) if l.startswith(BRING_UP)), default=None)
        if begun is None:
            return False
        return begun >= mark or not any(l.startswith(BRING_UP_ENDED) for l in log[begun:mark])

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
            if self.first_rss is None:
                self.first_rss = rss
            if rss > self.first_rss + MEMORY_BOUND_KIB:
                raise Promise("memory within its bound",
                              f"resident {rss} KiB, {self.first_rss} KiB at the first rest")
