#!/usr/bin/python3
"""Whole-process benchmarks of phone sessions: kelpd serve on a simulated head unit, phones
played by this script over loopback inside the daemon's network namespace.

  rehandshake  1,000 phones one after another while Android Auto already holds a phone's
               session over an adopted hotspot (no radio, no trigger): time from connect
               to having both StartRequest and InfoResponse, median and 99th percentile.
  crowd        200 phones that dial at once on an idle head unit: those within the bound of
               sessions at once must be served, the others are turned away; the time until
               the last is served, the daemon's RSS idle, while they are held (5 s after
               the last was served; and its peak, VmHWM) and 5 s after they hang up.

Run after a build:  bench/session_phones.py [rehandshake|crowd] [--phones N]"""

import argparse
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "sim"))

from kelpsim import Daemon, SimRoot, proc_status, run_command, wire  # noqa: E402
from kelpsim.phone import BANNER, quick_head_unit  # noqa: E402

VERSION_REQUEST, START_REQUEST, INFO_RESPONSE = (
    wire.IDS[n] for n in ("VersionRequest", "StartRequest", "InfoResponse"))
# What a phone answers the VersionRequest with: its version, then the question for the
# network, in one write.
ANSWER = (wire.frame_of(wire.pb.VersionResponse(major=1, minor=7, status=0,
                                                phone_id="BENCH-PHONE-0001"))
          + wire.frame_of(wire.pb.InfoRequest()))


def expect(stream, msg_id, timeout=60.0):
    frame = stream.read_frame(timeout)
    if frame is None or frame[0] != msg_id:
        raise RuntimeError(f"expected message {msg_id}, got {frame and frame[0]}")
    return frame


def dial(sock):
    stream = wire.FrameStream(sock)
    expect(stream, VERSION_REQUEST)
    stream.sock.sendall(ANSWER)
    return stream


def served(stream):
    """The StartRequest and InfoResponse frames."""
    return expect(stream, START_REQUEST), expect(stream, INFO_RESPONSE)


def percentile(sorted_values, p):
    return sorted_values[min(len(sorted_values) - 1, int(len(sorted_values) * p / 100))]


def rehandshake(root, phones):
    aa = quick_head_unit(root)
    up = run_command(root, ["ap-up"])  # a hotspot left running, as by an earlier daemon
    if up.returncode != 0:
        raise RuntimeError(up.stderr.decode())
    aa.listen()
    aa.connect_phone()
    with Daemon(root) as d:
        d.wait_log("adopting running AP with a live Android Auto session")
        times, frames = sequential_exchanges(lambda: d.connect(timeout=60.0), phones)
        figures = timing_figures(times)
        print(f"rehandshake: {phones} sequential phones, connect to StartRequest+InfoResponse: "
              f"median {figures['median_ms']:.2f} ms, "
              f"p99 {figures['p99_ms']:.2f} ms, max {figures['max_ms']:.2f} ms; "
              f"daemon peak RSS {proc_status(d.pid, 'VmHWM')} KiB")
        return figures | {"frames": frames}


def sequential_exchanges(connect, phones):
    """Seconds from connect to StartRequest+InfoResponse of each of `phones` phones, in
    order, and the (id, payload) frames the last phone received."""
    times = []
    for _ in range(phones):
        start = time.perf_counter()
        stream = wire.FrameStream(connect())
        frames = [expect(stream, VERSION_REQUEST)]
        stream.sock.sendall(ANSWER)
        frames += served(stream)
        times.append(time.perf_counter() - start)
        stream.sock.close()
    return sorted(times), frames


def timing_figures(sorted_times):
    return {"median_ms": statistics.median(sorted_times) * 1e3,
            "p99_ms": percentile(sorted_times, 99) * 1e3,
            "max_ms": sorted_times[-1] * 1e3}


def crowd(root, phones, settle=5.0):
    quick_head_unit(root)
    with Daemon(root) as d:
        d.wait_log(BANNER)
        time.sleep(settle)
        idle_kib = proc_status(d.pid, "VmRSS")
        start = time.perf_counter()
        streams, refused = [], 0
        for _ in range(phones):
            stream = wire.FrameStream(d.connect(timeout=60.0))
            if stream.read_frame(60.0) is None:  # past the bound of sessions at once
                refused += 1
                stream.sock.close()
                continue
            stream.sock.sendall(ANSWER)
            streams.append(stream)
        held = []
        for s in streams:
            frames = [s.read_frame(60.0) for _ in range(2)]
            if None in frames:  # closed once the bound was reached after all
                refused += 1
                s.sock.close()
                continue
            if [f[0] for f in frames] != [START_REQUEST, INFO_RESPONSE]:
                raise RuntimeError(f"expected StartRequest and InfoResponse, got {frames}")
            held.append(s)
        streams = held
        elapsed = time.perf_counter() - start
        threads = next(line.split()[1] for line in open(f"/proc/{d.pid}/status")
                       if line.startswith("Threads:"))
        time.sleep(settle)  # held a while: quiet sessions give back their set-up's stack
        peak_kib = proc_status(d.pid, "VmHWM")
        held_kib = proc_status(d.pid, "VmRSS")
        for s in streams:
            s.sock.close()
        time.sleep(settle)
        after_kib = proc_status(d.pid, "VmRSS")
        print(f"crowd: {phones} phones at once, {len(streams)} served in {elapsed:.2f} s, "
              f"{refused} turned away as past the bound "
              f"(one bring-up and one TCP mode trigger among them); "
              f"daemon RSS {idle_kib} KiB idle, {held_kib} KiB ({threads} threads) while they "
              f"are held, peak {peak_kib} KiB, {after_kib} KiB {settle:.0f} s after they hang up")
        return {"seconds": elapsed, "held": len(streams), "peak_rss_kib": peak_kib,
                "idle_rss_kib": idle_kib,
                "held_rss_kib": held_kib, "after_rss_kib": after_kib}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("which", nargs="*", help="rehandshake, crowd (default: both)")
    parser.add_argument("--phones", type=int, help="instead of 1,000 and 200")
    args = parser.parse_args()
    benches = {"rehandshake": (rehandshake, 1000), "crowd": (crowd, 200)}
    for which in args.which or list(benches):
        if which not in benches:
            parser.error(f"no benchmark {which!r}")
        bench, phones = benches[which]
        with tempfile.TemporaryDirectory(prefix="kelpd-bench-") as tmp:
            bench(SimRoot(Path(tmp) / "root"), args.phones or phones)


if __name__ == "__main__":
    main()
