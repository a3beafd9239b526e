"""The monotonic clock the simulated head unit shares with kelpd's test builds: sim/clock
holds the milliseconds added to it, written twice on one line so that kelpd, reading
while it is written, sees a torn value and keeps the last whole one. A daemon uses it
only when the file is there at its start; the shipped build has no such clock at all."""

import time


class SimClock:
    def __init__(self, root):
        self.file = root.path / "sim/clock"
        self.offset_ms = 0
        self._write()

    def _write(self):
        text = f"{self.offset_ms:020d} {self.offset_ms:020d}\n".encode()
        # In place: kelpd keeps the file open, so a replacement would go unseen.
        with open(self.file, "r+b" if self.file.exists() else "wb") as f:
            f.write(text)

    def advance(self, secs):
        """Moves the clock `secs` ahead at once."""
        self.offset_ms += int(secs * 1000)
        self._write()

    def now(self):
        """Seconds of the simulated monotonic clock."""
        return time.monotonic() + self.offset_ms / 1000

    def run_fast(self, secs, until=lambda: False, step=1.0, pace=0.05):
        """Lets `secs` pass, `step` seconds of them every `pace` seconds of the wall
        clock, stopping early once `until()` holds; returns the seconds passed."""
        passed = 0.0
        while passed < secs and not until():
            jump = min(step, secs - passed)
            self.advance(jump)
            time.sleep(pace)
            passed += jump + pace
        return passed
