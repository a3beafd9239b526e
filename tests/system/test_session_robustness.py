"""Phones that misbehave on the setup channel: floods, the largest frames, frames that stop
half way, and more channels than the daemon has descriptors for. None of them may hold up
another phone's session or make the daemon's memory grow with what they send."""

import os
import resource
import threading
import time

from kelpsim import (BOUND, descriptor_count, eventually, peak_kib, resting_usage, rss_kib,
                     thread_count, wire)
from kelpsim.androidauto import AndroidAuto
from kelpsim.phone import Phone
from kelpsim.scenes import serving

PING = wire.IDS["PingRequest"]
FAILED_ACCEPT = "accept: Too many open files"
MiB = 1024 * 1024


def flood(phone, frame, seconds, sent, until_blocked=False, until_bytes=None):
    """Sends `frame` over and over for `seconds` without reading and counts what the kernel
    took. With `until_blocked`, stops early once sends have been refused for a second: the
    daemon stopped reading, and flow control reached the phone; with `until_bytes`, once
    the kernel took that many."""
    phone.sock.setblocking(False)
    burst = frame * max(1, 65536 // len(frame))
    total, start = 0, time.monotonic()
    last_sent = start
    while time.monotonic() - start < seconds and total < (until_bytes or float("inf")):
        try:
            total += phone.sock.send(burst)
            last_sent = time.monotonic()
        except BlockingIOError:
            if until_blocked and time.monotonic() - last_sent > 1.0:
                break
            time.sleep(0.005)
    sent[phone.phone_id] = total
    sent[phone.phone_id + " blocked"] = time.monotonic() - last_sent > 1.0


def test_floods_and_stalled_frames_hold_up_no_one_and_cost_bounded_memory(sim, kelpd_serve):
    pid = serving(kelpd_serve).pid
    before = (*resting_usage(pid), rss_kib(pid))
    largest = wire.encode_frame(300, b"\xab" * wire.MAX_PAYLOAD)
    floods = [  # phone, frame, seconds, until blocked, until bytes
        ("PING-FLOOD", wire.encode_frame(PING, b"p" * 1000), 30.0, True, None),  # reads none
        # More than any buffers hold, however long a busy machine takes to read it.
        ("BIG-FLOOD", largest, BOUND, False, 64 * MiB + 1),
        ("TINY-FLOOD", wire.encode_frame(301), 3.0, False, None),
    ]
    sent, flooders, phones = {}, [], []
    for phone_id, frame, seconds, until_blocked, until_bytes in floods:
        p = Phone(kelpd_serve, phone_id=phone_id).dial()
        p.set_up()
        phones.append(p)
        flooders.append(threading.Thread(
            target=flood, args=(p, frame, seconds, sent, until_blocked, until_bytes)))
    stalled = Phone(kelpd_serve, phone_id="STALLED").dial()
    stalled.expect("VersionRequest")
    stalled.sock.sendall(wire.HEADER.pack(wire.MAX_PAYLOAD, 5) + b"\x1a\x05")  # never finished
    for t in flooders:
        t.start()

    while any(t.is_alive() for t in flooders):  # the others are served meanwhile
        phone = Phone(kelpd_serve, phone_id="PIXEL-7-0042").dial()
        phone.set_up()
        phone.ping(b"\x01" * wire.MAX_PAYLOAD)
        phone.hang_up()
    stalled.expect("StartRequest")  # its version exchange timed out as for a silent phone

    assert sent["PING-FLOOD blocked"], f"the daemon kept reading pings it could not answer: {sent}"
    assert sent["BIG-FLOOD"] > 64 * MiB, "frames the daemon only logs are read as they come"
    peak = peak_kib(kelpd_serve.pid)
    if not os.environ.get("KELPD_SANITIZED"):
        assert peak < 48 * 1024, f"peak RSS {peak} KiB after {sent}"

    for p in phones + [stalled]:
        p.hang_up()
    # A sanitized daemon takes far longer to read out what the floods left queued.
    eventually(lambda: (descriptor_count(pid), thread_count(pid)) == before[:2],
               f"descriptors and threads back to {before[:2]}", timeout=2 * BOUND)
    print("floods: descriptors, threads, VmRSS", before, "->",
          (descriptor_count(pid), thread_count(pid), rss_kib(pid)), "peak", peak)


def test_largest_version_response_is_read(sim, kelpd_serve):
    # 6 bytes of numbers, 4 of the id's key and length: 65,535 in all.
    phone = Phone(kelpd_serve, phone_id="x" * (wire.MAX_PAYLOAD - 14) + "LAST").dial()
    phone.expect("VersionRequest")
    phone.answer_version(major=1, minor=7, status=0)
    assert len(wire.frame_of(wire.pb.VersionResponse(major=1, minor=7, status=0,
                                                     phone_id=phone.phone_id))) == 4 + 65535
    phone.request_info()
    phone.expect("StartRequest")
    assert "<- VersionResponse 1.7 status=Some(0) phone=\u2026LAST" in sim.log_messages()


def test_out_of_descriptors_the_daemon_waits_instead_of_spinning(sim, kelpd_serve):
    AndroidAuto(sim).plug_phone()  # every channel is held, so none gives its back
    pid = serving(kelpd_serve).pid
    before = resting_usage(pid)
    held = [Phone(kelpd_serve).dial() for _ in range(3)]
    for p in held:
        p.ping()
    limit = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    # New descriptors must be numbered below the limit: with 3, none can be had.
    starved = time.monotonic()
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (3, limit[1]))

    # The accept already waiting holds a descriptor for one more channel, and no more.
    Phone(kelpd_serve).dial().expect_closed()
    waiting = Phone(kelpd_serve).dial()  # queued by the kernel: nothing to accept it with
    # What the daemon does while it cannot accept: it tries, and it does not spin.
    eventually(lambda: FAILED_ACCEPT in kelpd_serve.stderr(), "a failed accept")
    time.sleep(1.5)
    stderr = kelpd_serve.stderr()
    secs = time.monotonic() - starved
    resource.prlimit(pid, resource.RLIMIT_NOFILE, limit)

    waiting.ping()
    failures = stderr.count(FAILED_ACCEPT)
    assert failures <= 20 * secs, f"{failures} failed accepts in {secs:.1f} s"
    assert "clone failed" in stderr  # logged to standard error: the log file cannot open
    for p in held:
        p.ping()
    for p in held + [waiting]:
        p.hang_up()
    eventually(lambda: (descriptor_count(pid), thread_count(pid)) == before,
               f"descriptors and threads back to {before}")
