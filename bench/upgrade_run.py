#!/usr/bin/python3
"""One upgrade run, whole, on the simulated head unit against a local test store (inside
namespaces of their own: only lo, no route out): its time, its flushes to the disk
(fsync and fdatasync, counted by strace), the head unit's programs it starts, and its
network part (lookup, connection, TLS, reply: post_json) beside curl doing the same POST,
interleaved, several rounds. The run goes through the test driver, as kelpd trusts only
its built-in roots. Run by hand after a default build:

    /usr/bin/python3 bench/upgrade_run.py [--rounds 5]
"""

import argparse
import json
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "sim"))

from kelpsim import SimRoot  # noqa: E402
from kelpsim.build import helper_program, program_version  # noqa: E402
from kelpsim.netsim import NetPlace, TestAuthority  # noqa: E402
from kelpsim.store import TestStore  # noqa: E402

CALLS = 10  # of post_json and of curl, a round


def one_run(root, place, store, strace_log):
    """Seconds of one whole run (process start to exit), its flushes and its programs."""
    root.write("/data/local/tmp/kelp/patch_state", "wanted\n")
    root.clear_calls()
    start = time.perf_counter()
    out = place.run(["strace", "-f", "-qq", "-e", "trace=fsync,fdatasync", "-o", strace_log,
                     helper_program("driver/upgrade_driver"), "run", store.url, store.ca_pem])
    seconds = time.perf_counter() - start
    if out.returncode != 0:
        raise RuntimeError(f"the upgrade run failed: {out.stdout!r} {out.stderr!r}")
    flushes = sum(1 for line in Path(strace_log).read_text().splitlines()
                  if "fsync(" in line or "fdatasync(" in line)
    return {"seconds": seconds, "flushes": flushes, "programs": len(root.calls())}


def network_part(place, store):
    """Median microseconds of post_json's POST (lookup included) and of curl's own
    time_total for the same POST (its process start not included)."""
    body = json.dumps({"unit": "bench", "version": program_version()})
    ours = place.run([helper_program("driver/net_driver"), "time-post", CALLS, store.url, body,
                      store.ca_pem]).stdout.decode().split()
    curl = []
    for _ in range(CALLS):
        r = place.run(["curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", "--tlsv1.3",
                       "--resolve", f"{store.host}:{store.port}:127.0.0.1", "--cacert",
                       store.ca_pem, "-H", "Content-Type: application/json; charset=utf-8",
                       "-d", body, store.url])
        curl.append(float(r.stdout.decode()) * 1e6)
    return {"ours_us": float(ours[1]), "curl_us": statistics.median(curl)}


def upgrade_figures(rounds):
    """Per round: the whole run's figures and the network part's, interleaved."""
    out = []
    with tempfile.TemporaryDirectory(prefix="kelpd-upgrade-") as tmp:
        root = SimRoot(Path(tmp) / "root")
        root.install_patch_script()
        with NetPlace(root) as place:
            store = TestStore(root, place, TestAuthority(Path(tmp) / "ca"))
            try:
                for _ in range(rounds):
                    run = one_run(root, place, store, Path(tmp) / "strace.log")
                    out.append(run | network_part(place, store))
            finally:
                store.close()
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    for r in upgrade_figures(parser.parse_args().rounds):
        print(f"run {r['seconds'] * 1e3:.1f} ms, {r['flushes']} flushes, {r['programs']} "
              f"programs; POST {r['ours_us']:.0f} us, curl {r['curl_us']:.0f} us")


if __name__ == "__main__":
    main()
