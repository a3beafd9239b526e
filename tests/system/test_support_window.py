"""support-open and the daemon's support refresher: port 5555 on wlan0 opens for an hour
while the hotspot is down, and the rule comes back by itself when the window ends or
the daemon's hotspot is up."""

from kelpsim import eventually, hotspot
from kelpsim.scenes import ADOPTED, leave_hotspot_up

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
               timeout=REFRESH_SECS + 5)


def test_daemon_with_the_hotspot_up_puts_the_rule_back(sim, daemon):
    leave_hotspot_up(sim)
    d = daemon()
    d.wait_log(ADOPTED)

    sim.clear_calls()
    assert d.run(["support-open"]).returncode == 0  # its own process has no hotspot
    assert f"iptables -D {hotspot.PORT_RULE}" in sim.calls()

    eventually(lambda: hotspot.port_rule_present(sim), "the daemon's refresher",
               timeout=REFRESH_SECS + 5)
