"""A drive: a seeded stream of events played against one head unit, every promise checked
after every event; on a broken promise, the seed, the events so far, the promise and the
daemon's log, and a shrinking step that drops events while the same promise still breaks."""

import collections
import json
import random
import re
import shutil
import time
import traceback
from dataclasses import dataclass, field
from pathlib import Path

from kelpsim.drive.events import Broken, Player, draw
from kelpsim.drive.promises import Checks
from kelpsim.drive.unit import HeadUnit
from kelpsim.netsim import TestAuthority
from kelpsim.phone import PhoneError

PROGRESS_SECS = 60


@dataclass
class Result:
    seed: int
    events: list = field(default_factory=list)
    # When each event began: (wall-clock stamp as the log writes it, seconds into the
    # drive, the log's line count)
    began: list = field(default_factory=list)
    promises: dict = field(default_factory=dict)
    seconds: float = 0.0
    unit_seconds: float = 0.0  # on the unit's own clock
    boots: int = 0
    broken: str = None      # the promise's name
    detail: str = None
    log: str = ""

    def evidence(self):
        """The promise and what it saw, without the figures that differ between runs."""
        return (self.broken, re.sub(r"\d+", "#", self.detail or "")[:300])

    def kinds(self):
        return dict(collections.Counter(kind for kind, _ in self.events))

    def summary(self):
        return {"seed": self.seed, "events": len(self.events), "kinds": self.kinds(),
                "promises": self.promises, "seconds": round(self.seconds, 1),
                "unit_seconds": round(self.unit_seconds, 1), "boots": self.boots,
                "power_cuts": self.kinds().get("power_cut", 0), "broken": self.broken,
                "broken_at": self.began[-1][1] if self.broken and self.began else None,
                "detail": self.detail}


def drive(seed, folder, use_real, minutes=None, events=None, strict=False, say=None):
    """Plays the seed's stream for `minutes`, or exactly `events`; stops at the first
    broken promise. `say` gets a progress line every PROGRESS_SECS."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "sanitizer").mkdir(exist_ok=True)
    result = Result(seed)
    rng = random.Random(seed)
    started = time.monotonic()
    progress = started + PROGRESS_SECS
    unit = HeadUnit(folder / "unit", TestAuthority(folder / "ca"), use_real,
                    folder / "sanitizer", minutes or 60)
    player = Player(unit, None)
    checks = Checks(unit, player.model, strict)
    player.checks = checks
    try:
        unit.start()
        while True:
            if events is not None:
                if len(result.events) == len(events):
                    break
                event = events[len(result.events)]
            else:
                if time.monotonic() - started > minutes * 60:
                    break
                event = draw(rng)
            result.events.append(event)
            now = time.monotonic()
            result.began.append((time.strftime("%Y-%m-%d %H:%M:%SZ", time.gmtime()),
                                 round(now - started, 1),
                                 len(unit.root.log_text().splitlines())))
            if say and now > progress:
                progress = now + PROGRESS_SECS
                say(f"  {now - started:.0f} s: {len(result.events)} events, {unit.boots} boots, "
                    f"{sum(checks.counts.values())} promises checked")
            try:
                player.play(event)
                checks.after_event()
            except Broken as e:
                result.broken, result.detail = getattr(e, "name", "drive"), str(e)
                break
            except (PhoneError, TimeoutError, OSError, RuntimeError) as e:
                result.broken = f"drive: {type(e).__name__}"
                result.detail = "".join(traceback.format_exception(e)[-6:]).strip()
                break
        result.promises = dict(checks.counts)
    finally:
        result.log = unit.root.log_text()
        result.boots = unit.boots
        unit.stop()
        result.seconds = time.monotonic() - started
        result.unit_seconds = result.seconds + unit.clock.offset_ms / 1000
    return result


def shrink(result, folder, use_real, budget_minutes, strict=False, say=print):
    """Drops events (halves, then quarters, ... then single ones) while a replay still
    breaks the same promise; the last event, where it broke, stays."""
    events = list(result.events)
    deadline = time.monotonic() + budget_minutes * 60
    trial = 0

    def still_fails(candidate):
        nonlocal trial
        trial += 1
        place = Path(folder) / f"shrink{trial}"
        r = drive(result.seed, place, use_real, events=candidate, strict=strict)
        shutil.rmtree(place, ignore_errors=True)
        same = r.evidence() == result.evidence()
        say(f"  shrink {trial}: {len(candidate)} events -> "
            f"{'still ' + r.broken if same else (r.broken or 'passes')}")
        return same

    chunks = 2
    while len(events) > 1 and time.monotonic() < deadline:
        body, last = events[:-1], events[-1]
        size = max(1, len(body) // chunks)
        dropped = False
        for start in range(0, len(body), size):
            if time.monotonic() >= deadline:
                break
            candidate = body[:start] + body[start + size:] + [last]
            if still_fails(candidate):
                events = candidate
                dropped = True
                break
        if not dropped:
            if size == 1:
                break
            chunks *= 2
        else:
            chunks = max(2, chunks - 1)
    return events


def report(result, say=print, replay=None):
    """The drive's outcome; on a broken promise the failing event with its time, the log of
    its window, the events, the replay command, then the whole log."""
    say(f"seed {result.seed}: {len(result.events)} events in {result.seconds:.0f} s "
        f"({result.unit_seconds:.0f} s on the unit's clock), {result.boots} boots")
    if not result.broken:
        return
    stamp, secs, line = result.began[-1] if result.began else ("?", 0, 0)
    say(f"BROKEN PROMISE: {result.detail}")
    say(f"at event {len(result.events)} {json.dumps(result.events[-1])}, begun {stamp}, "
        f"{secs} s into the drive")
    lines = result.log.splitlines()
    # The log's line count when the event began; a log rotated since is cut by its stamps.
    window = lines[line:] if line <= len(lines) else [l for l in lines if l[:20] >= stamp]
    say("kelpd.log from that event on:\n" + "\n".join(window[-200:]))
    say("events so far: " + json.dumps(result.events))
    if replay:
        say(f"replay: {replay}")
    say("whole kelpd.log:\n" + result.log)
