"""A drive: a seeded stream of events played against one head unit, every promise checked
after every event; on a broken promise, the seed, the events so far, the promise and the
daemon's log, and a shrinking step that drops events while the same promise still breaks."""

import collections
import json
import random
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


@dataclass
class Result:
    seed: int
    events: list = field(default_factory=list)
    promises: dict = field(default_factory=dict)
    seconds: float = 0.0
    broken: str = None      # the promise's name
    detail: str = None
    log: str = ""

    def kinds(self):
        return dict(collections.Counter(kind for kind, _ in self.events))

    def summary(self):
        return {"seed": self.seed, "events": len(self.events), "kinds": self.kinds(),
                "promises": self.promises, "seconds": round(self.seconds, 1),
                "power_cuts": self.kinds().get("power_cut", 0), "broken": self.broken,
                "detail": self.detail}


def drive(seed, folder, use_real, minutes=None, events=None, strict=False):
    """Plays the seed's stream for `minutes`, or exactly `events`; stops at the first
    broken promise."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "sanitizer").mkdir(exist_ok=True)
    result = Result(seed)
    rng = random.Random(seed)
    started = time.monotonic()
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
        unit.stop()
        result.seconds = time.monotonic() - started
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
        say(f"  shrink {trial}: {len(candidate)} events -> "
            f"{'still ' + r.broken if r.broken == result.broken else 'passes'}")
        return r.broken == result.broken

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


def report(result, say=print):
    say(f"seed {result.seed}: {len(result.events)} events in {result.seconds:.0f} s")
    if result.broken:
        say(f"BROKEN PROMISE: {result.detail}")
        say("events so far: " + json.dumps(result.events))
        say("kelpd.log:\n" + result.log)
