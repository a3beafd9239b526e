#!/usr/bin/python3
"""The demo: a simulated head unit, `kelpd serve` on it, and its event log as it goes."""

import tempfile
import threading
import time
from pathlib import Path

from kelpsim import Daemon, SimRoot


def follow_log(root, stop):
    """Prints the daemon's event log as it grows."""
    seen = 0
    while not stop.is_set():
        text = root.log_text()
        for line in text.splitlines()[seen:]:
            print("  log | " + line, flush=True)
            seen += 1
        time.sleep(0.05)


def say(text):
    print(f"\n>> {text}", flush=True)


def main():
    with tempfile.TemporaryDirectory(prefix="kelpd-demo-") as tmp:
        root = SimRoot(Path(tmp) / "headunit")
        say(f"simulated head unit in {root.path}")
        stop = threading.Event()
        watcher = threading.Thread(target=follow_log, args=(root, stop), daemon=True)
        watcher.start()
        with Daemon(root) as daemon:
            say("starting kelpd serve in its own namespaces")
            daemon.wait_log(lambda m: m.startswith("kelpd 1.1.6 serving on"))
            say("the shim relays a phone's setup channel to 127.0.0.1:47800")
            conn = daemon.connect()
            conn.settimeout(2)
            try:
                data = conn.recv(1)
                say("kelpd closed the channel" if not data else f"kelpd sent {data!r}")
            except TimeoutError:
                say("no answer from kelpd yet")
            conn.close()
            time.sleep(0.3)
            say("commands kelpd ran on the head unit:")
            for call in root.calls():
                print("  call | " + call)
        stop.set()
        watcher.join()
        say("done")


if __name__ == "__main__":
    main()
