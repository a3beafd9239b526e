"""A local program opening connections in a loop cannot end the daemon, even when the
daemon can no longer start threads."""

import os
import resource
import subprocess
import time
from pathlib import Path

import pytest

from kelpsim import BOUND, eventually, proc_status
from kelpsim.build import emulated
from kelpsim.daemon import kelpd_argv
from kelpsim.androidauto import AndroidAuto
from kelpsim.phone import SERVING, Phone, quick_head_unit
from kelpsim.scenes import serving


def set_address_space_limit(pid, soft):
    """Only the soft limit, so that it can be lifted again."""
    subprocess.run(["prlimit", f"--pid={pid}", f"--as={soft}:unlimited"], check=True)


@pytest.mark.skipif(bool(os.environ.get("KELPD_SANITIZED")),
                    reason="a sanitizer's own mappings fail first under an address-space limit")
@pytest.mark.skipif(emulated(), reason="an address-space limit applies to qemu-arm-static's own "
                    "reservation of the guest's 4 GiB, which it then cannot make")
def test_thread_creation_failure_closes_that_connection_and_serving_goes_on(sim, daemon):
    AndroidAuto(sim).plug_phone()  # every session holds its channel: threads pile up
    d = serving(daemon())  # every thread of its own started
    # Room for a few sessions' stacks, fewer than the bound on sessions lets in.
    set_address_space_limit(d.pid, (proc_status(d.pid, "VmSize") + 2048) * 1024)

    held = []
    failed = lambda m: m.startswith(("cannot start a session thread: ",
                                     "cannot start a frame reader: "))
    for _ in range(300):
        held.append(d.connect())
        if any(failed(m) for m in sim.log_messages()):
            break
        time.sleep(0.01)
    message = d.wait_log(failed, what="a thread creation failure")
    assert message.endswith("Resource temporarily unavailable")
    assert d.proc.poll() is None, "kelpd ended"

    set_address_space_limit(d.pid, "unlimited")
    for conn in held:
        conn.close()
    before = sum(m.startswith("session start from shim") for m in sim.log_messages())
    conn = d.connect()
    d.wait_log(lambda m: sum(x.startswith("session start from shim")
                             for x in sim.log_messages()) > before,
               what="a new session after the failure")
    conn.close()



def descriptor_limits(pid):
    for line in Path(f"/proc/{pid}/limits").read_text().splitlines():
        if line.startswith("Max open files"):
            soft, hard = line.split()[3:5]
            return int(soft), int(hard)
    raise KeyError("Max open files")


def test_idle_connections_past_the_usual_limit_lock_no_phone_out(sim, daemon):
    aa = AndroidAuto(sim)
    aa.plug_phone()  # every session holds its channel, idle
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))  # the usual start
    try:
        d = daemon()
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    d.wait_log(lambda m: m.startswith(SERVING))
    assert descriptor_limits(d.pid) == (hard, hard)

    idle = [Phone(d).dial() for _ in range(300)]  # four descriptors each in the daemon
    idle[-1].ping()  # the last one has a session of its own
    assert not any(m in ("clone failed",) or m.startswith("accept: ") for m in sim.log_messages())

    aa.unplug_phone()
    for phone in idle:
        phone.hang_up()
    quick_head_unit(sim)
    phone = Phone(d, phone_id="PIXEL-7-0042").dial()
    phone.set_up()
    phone.ping()


def test_a_low_hard_limit_is_logged_by_the_daemon_that_serves_only(sim, daemon):
    low = ["prlimit", "--nofile=512:512"]
    d = daemon(prefix=low)
    d.wait_log(lambda m: m.startswith(SERVING))
    assert sim.log_messages()[0] == "descriptor limit stays at 512: about 128 phone connections at once"

    before = len(sim.log_messages())
    second = subprocess.run([*low, *d.namespaces.enter(d.pid), *kelpd_argv(), "serve"], env=d.env,
                            capture_output=True, timeout=2 * BOUND)
    assert second.returncode == 0
    assert sim.log_messages()[before:] == ["bind 127.0.0.1:47800: Address already in use"]


@pytest.mark.skipif(emulated(), reason="serve starts itself again through /proc/self/exe, which "
                    "the kernel here runs for an ARM program only through qemu's binfmt entry")
@pytest.mark.parametrize("given", [None, "glibc.malloc.perturb=0"])
def test_programs_started_by_the_daemon_get_the_environment_it_was_given(sim, daemon, given):
    # busybox answers `pidof hostapd` at start; the wrapper notes what it was given.
    busybox = sim.file("/system/xbin/busybox")
    busybox.rename(busybox.with_name("busybox.real"))
    busybox.write_text('#!/bin/sh\necho "${GLIBC_TUNABLES-unset}" >> "$KELPD_ROOT/sim/tunables"\n'
                       f'exec "{busybox}.real" "$@"\n')
    busybox.chmod(0o755)
    d = daemon(env={} if given is None else {"GLIBC_TUNABLES": given})
    d.wait_log(lambda m: m.startswith(SERVING))
    if given is None:  # a given value the allocator rewrites in place once it has read it
        own = Path(f"/proc/{d.pid}/environ").read_bytes().split(b"\0")
        assert b"GLIBC_TUNABLES=glibc.malloc.tcache_count=0" in own
    # The hotspot's look comes after the banner.
    noted = sim.path / "sim/tunables"
    eventually(noted.exists, "busybox started by the daemon")
    assert set(noted.read_text().splitlines()) == {given or "unset"}
