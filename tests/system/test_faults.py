"""The head unit misbehaving around the daemon: a working folder it cannot write, kernel
files that are missing, a program that never answers, and a local program opening and
dropping thousands of connections. The daemon goes on, and serves the next phone once
the fault is gone, with its memory and descriptors back where they were."""

import contextlib
import os
import resource
import subprocess
import time

import pytest

from kelpsim import (descriptor_count, eventually, peak_kib, resting_usage, rss_kib,
                     thread_count, wire)
from kelpsim.build import emulated
from kelpsim.phone import BANNER, Phone, quick_head_unit
from kelpsim.scenes import STATUS, Since, serving

def served(d, phone_id="PIXEL-7-0042"):
    """A phone is served the whole road, and projects."""
    phone = Phone(d, phone_id=phone_id).dial()
    info = phone.set_up()
    phone.project()
    return phone, info


@contextlib.contextmanager
def out_of_descriptors(d):
    """The daemon can make no new descriptor: new ones must be numbered below the limit."""
    limit = resource.prlimit(d.pid, resource.RLIMIT_NOFILE)
    resource.prlimit(d.pid, resource.RLIMIT_NOFILE, (3, limit[1]))
    try:
        yield
    finally:
        resource.prlimit(d.pid, resource.RLIMIT_NOFILE, limit)


@contextlib.contextmanager
def immutable(folder):
    """No name in the folder can be made, replaced or removed, not even by root."""
    made = subprocess.run(["chattr", "+i", str(folder)], capture_output=True)
    if made.returncode != 0:
        pytest.skip(f"chattr +i unsupported here: {made.stderr.decode().strip()}")
    try:
        yield
    finally:
        subprocess.run(["chattr", "-i", str(folder)], check=True)


def test_unwritable_working_folder_refuses_phones_until_it_is_writable(sim, daemon):
    quick_head_unit(sim)
    with immutable(sim.work()):
        d = daemon()
        eventually(lambda: BANNER in d.stderr(), "the banner on standard error")
        phone = Phone(d).dial()
        phone.expect("VersionRequest")
        phone.answer_version()
        phone.request_info()
        phone.expect_closed()
        eventually(lambda: "cannot serve phone: write hostapd.conf: Operation not permitted"
                   in d.stderr(), "the refusal on standard error")
        assert list(sim.work().iterdir()) == []
    _, info = served(d)
    assert info.key == sim.work("ap.key").read_text()
    assert d.proc.poll() is None


@pytest.mark.parametrize("missing", [
    ["/proc/uptime", "/proc/sys/kernel/random/boot_id"],
    ["/proc/net/tcp", "/proc/net/tcp6"],
], ids=["clock files", "TCP tables"])
def test_missing_kernel_files_are_read_as_nothing_there(sim, daemon, kelpd, missing):
    quick_head_unit(sim)
    for m in missing:
        sim.file(m).unlink()
    status = kelpd("status")
    assert status.returncode == 0, status.stderr.decode()
    assert b"aa_listening=false\n" in status.stdout, status.stdout
    d = serving(daemon())
    served(d)
    assert d.proc.poll() is None


def test_a_hanging_hostapd_cli_holds_up_only_the_hotspot(sim, daemon):
    quick_head_unit(sim)
    d = serving(daemon())
    sim.set_knob("hostapd_cli_hang")
    since = Since(sim)
    first = Phone(d, phone_id="FIRST-0001").dial()
    first.expect("VersionRequest")
    first.answer_version()
    first.request_info()
    eventually(lambda: STATUS in since.calls(), "hostapd_cli asked for hostapd's state")

    # Meanwhile other phones are greeted and the control port takes requests.
    second = Phone(d, phone_id="SECOND-0002").dial()
    second.expect("VersionRequest")
    d.connect(47801).close()

    sim.set_knob("hostapd_cli_hang", False)
    first.expect("StartRequest")
    first.expect("InfoResponse")
    second.answer_version()
    second.request_info()
    second.expect("StartRequest")
    second.expect("InfoResponse")


CUTS = [  # what a connection sends before it closes
    b"",
    wire.HEADER.pack(6, 1)[:3],  # half a header
    wire.HEADER.pack(100, 2) + b"\x08\x01",  # a header and part of its payload
    wire.encode_frame(wire.IDS["PingRequest"], b"p"),  # a whole frame, never answered
]


def cycles(d, count):
    for i in range(count):
        with d.connect() as s:
            s.sendall(CUTS[i % len(CUTS)])


@pytest.mark.skipif(emulated(), reason="qemu-arm-static keeps about 172 KiB of its own for "
                    "every guest thread that ends, past any bound of the guest's")
def test_ten_thousand_connections_cut_at_every_stage_leave_nothing_behind(sim, daemon):
    quick_head_unit(sim)
    d = serving(daemon())
    usage = lambda: (descriptor_count(d.pid), thread_count(d.pid))
    idle = resting_usage(d.pid)
    # The allocator's arenas and the cached thread stacks grow to what the most sessions
    # at once need; after that, cycles must cost nothing.
    cycles(d, 10_000)
    eventually(lambda: usage() == idle, f"descriptors and threads back to {idle}")
    baseline = rss_kib(d.pid)

    cycles(d, 10_000)
    eventually(lambda: usage() == idle, f"descriptors and threads back to {idle}")
    rss = rss_kib(d.pid)
    print(f"10,000 more cycles: VmRSS {baseline} -> {rss} KiB, "
          f"peak {peak_kib(d.pid)} KiB")
    # The allocator may still add an arena or two for threads that run at once (up to about
    # 2 MiB seen); a leak of as little as 1 KiB per connection would go past 8 MiB.
    if not os.environ.get("KELPD_SANITIZED"):  # a sanitizer's quarantine holds freed memory
        assert rss < baseline + 8192, f"VmRSS {baseline} -> {rss} KiB"
    served(d)


def test_out_of_descriptors_a_healthy_hotspot_is_left_as_it_is(sim, daemon):
    quick_head_unit(sim)
    d = serving(daemon())
    phone, info = served(d)
    since = Since(sim)
    eventually(lambda: STATUS in since.calls(), "the supervisor checking the hotspot's health")
    seen = len(d.stderr())
    with out_of_descriptors(d):
        time.sleep(7)  # two supervisor cycles whose probes cannot start
    stderr = d.stderr()[seen:]
    assert "AP died" not in stderr and "AP up" not in stderr, stderr
    assert not [c for c in since.calls() if c.startswith(("hostapd ", "busybox killall"))]
    phone.ping()
    assert Phone(d, phone_id=phone.phone_id).dial().set_up() == info  # the same network


def test_out_of_descriptors_a_phone_is_refused_with_the_failure(sim, daemon):
    quick_head_unit(sim)
    d = serving(daemon())
    phone = Phone(d, phone_id="FIRST-0001").dial()
    phone.expect("VersionRequest")
    with out_of_descriptors(d):
        phone.answer_version()
        phone.request_info()
        phone.expect_closed()
    assert ("cannot serve phone: cannot read Android Auto's patch marker: Too many open files"
            in d.stderr())
    served(d)
