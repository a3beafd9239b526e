"""support-open and the daemon's support refresher: port 5555 on wlan0 opens for an hour
while the hotspot is down, and the rule comes back by itself when the window ends or
the daemon's hotspot is up."""

import contextlib
import subprocess

from kelpsim import BOUND, eventually, hotspot
from kelpsim.daemon import kelpd_argv
from kelpsim.phone import Phone, quick_head_unit
from kelpsim.scenes import ADOPTED, CHECK, leave_hotspot_up

OPENED = "support access over Wi-Fi opened for 60 min"
REFRESH_SECS = 20


def test_support_open_lifts_the_rule_for_an_hour_of_this_boot(sim, kelpd):
    hotspot.set_port_rule(sim, True)

    result = kelpd("support-open")

    assert (result.returncode, result.stdout) == (0, b"")
    assert sim.work("support_until").read_text() == sim.boot_id() + " 4600"
    assert sim.log_messages() == [OPENED]
    assert not hotspot.port_rule_present(sim)

    # After a reboot the file is stale: the next evaluation (here ap-down's) closes it.
    sim.set_boot_id("0e0e0e0e-1111-4111-8111-111111111111")
    assert kelpd("ap-down").returncode == 0
    assert hotspot.port_rule_present(sim)


def test_unreadable_boot_id_opens_no_window(sim, kelpd):
    hotspot.set_port_rule(sim, True)
    sim.set_boot_id(None)

    assert kelpd("support-open").returncode == 0

    assert sim.work("support_until").read_text() == " 4600"
    assert sim.log_messages() == [OPENED]
    assert hotspot.port_rule_present(sim)


def test_refresher_closes_the_window_when_its_hour_is_over(sim, daemon):
    d = daemon()
    eventually(lambda: hotspot.port_rule_present(sim), "the refresher's first look")
    assert d.run(["support-open"]).returncode == 0
    assert not hotspot.port_rule_present(sim)

    sim.set_uptime(4600)

    eventually(lambda: hotspot.port_rule_present(sim), "the rule back after the deadline",
               timeout=REFRESH_SECS + BOUND)


def test_support_open_beside_the_daemons_hotspot_leaves_the_rule(sim, daemon):
    leave_hotspot_up(sim)
    d = daemon()
    d.wait_log(ADOPTED)

    sim.clear_calls()
    assert d.run(["support-open"]).returncode == 0  # its own process has no hotspot
    assert f"iptables -D {hotspot.PORT_RULE}" not in sim.calls()
    assert hotspot.port_rule_present(sim)

    phone = Phone(d).dial()  # the phone that projects, asking again
    phone.set_up()
    phone.ping()


def test_refresher_keeps_the_rule_while_an_ap_up_process_holds_the_hotspot(sim, daemon):
    quick_head_unit(sim)
    d = daemon()
    eventually(lambda: hotspot.port_rule_present(sim), "the refresher's first look")
    assert d.run(["support-open"]).returncode == 0
    assert not hotspot.port_rule_present(sim)

    # In the daemon's user namespace too, so that both give the files the same owners.
    beside = ["nsenter", f"--user=/proc/{d.pid}/ns/user", f"--net=/proc/{d.pid}/ns/net", "--"]
    holder = subprocess.Popen(beside + [*kelpd_argv(), "ap-up", "600"], env=d.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        d.wait_log("AP ENABLED on 5745 MHz")
        assert hotspot.port_rule_present(sim)
        mark = len(sim.calls())
        eventually(lambda: CHECK in sim.calls()[mark:], "the refresher's next look",
                   timeout=REFRESH_SECS + BOUND)
        # Its change, if it made one, follows the check at once.
        with contextlib.suppress(TimeoutError):
            eventually(lambda: not hotspot.port_rule_present(sim), "a lifted rule", timeout=2)
        assert hotspot.port_rule_present(sim), "port 5555 open to the hotspot's phones"
        assert d.run(["ap-down"]).returncode == 0
    finally:
        holder.terminate()
        holder.wait(10)
    phone = Phone(d, phone_id="PIXEL-7-0042").dial()
    phone.set_up()
    phone.ping()
