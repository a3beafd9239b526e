"""A local program opening connections in a loop cannot end the daemon, even when the
daemon can no longer start threads."""

import subprocess
import time

from kelpsim import proc_status
from kelpsim.androidauto import AndroidAuto


def set_address_space_limit(pid, soft):
    """Only the soft limit, so that it can be lifted again."""
    subprocess.run(["prlimit", f"--pid={pid}", f"--as={soft}:unlimited"], check=True)


def test_thread_creation_failure_closes_that_connection_and_serving_goes_on(sim, daemon):
    AndroidAuto(sim).plug_phone()  # every session holds its channel: threads pile up
    d = daemon()
    d.wait_log(lambda m: m.startswith("kelpd 1.1.6 serving"))
    set_address_space_limit(d.pid, (proc_status(d.pid, "VmSize") + 8 * 1024) * 1024)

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

