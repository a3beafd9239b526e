"""serve at start-up with a hotspot left by an earlier process (here: `kelpd ap-up`, which
leaves it running): kept while a phone holds Android Auto over it, taken down otherwise."""

import contextlib

import pytest

from kelpsim import eventually, hotspot
from kelpsim.phone import BANNER, SERVING, Phone, quick_head_unit

PIDOF = "busybox pidof hostapd"
STATUS = "hostapd_cli -p /data/local/tmp/kelp/ctrl -i wlan0 status"
WPA = "getprop init.svc.wpa_supplicant"
CHECK, INSERT = (f"iptables {flag} {hotspot.PORT_RULE}" for flag in ("-C", "-I"))
TEAR_DOWN = [CHECK, "busybox killall hostapd dnsmasq", "ip addr flush dev wlan0",
             "ip link set wlan0 down", "svc wifi enable"]
LEFT = "AP left running by an earlier daemon with no session; taking it down"


@pytest.fixture
def aa(sim, kelpd):
    aa = quick_head_unit(sim)
    hotspot.set_client_wifi(sim, True)
    up = kelpd("ap-up")
    assert up.returncode == 0, up.stderr.decode()
    aa.listen()
    sim.clear_calls()
    return aa


def started(daemon):
    """A daemon past its start-up: it accepts phones only once its threads run."""
    d = daemon()
    d.wait_log(lambda m: m.startswith(SERVING))
    phone = Phone(d).dial()
    phone.expect("VersionRequest")
    phone.hang_up()
    d.wait_log("phone hung up during version exchange")
    return d


def assert_calls(sim, expected):
    """The calls log is `expected` once the support refresher, a thread that runs at the
    end of the start-up, has had its first look at the rule."""
    with contextlib.suppress(TimeoutError):
        eventually(lambda: len(sim.calls()) >= len(expected), "the refresher's look")
    assert sim.calls() == expected


def test_hotspot_with_a_live_android_auto_session_is_adopted(sim, aa, daemon):
    aa.connect_phone()
    hotspot.set_port_rule(sim, False)
    key = sim.work("ap.key").read_text()

    d = started(daemon)
    phone = Phone(d, phone_id="PIXEL-7-0042").dial()  # nobody known to project yet
    info = phone.set_up()

    assert_calls(sim, [PIDOF, STATUS, WPA, CHECK, INSERT, CHECK])  # then the refresher's
    log = sim.log_messages()
    assert log[log.index(BANNER) + 1] == "adopting running AP with a live Android Auto session"
    assert ("Android Auto TCP 5288 already ESTABLISHED; re-handshaking without touching Wi-Fi "
            f"({phone.peer})") in log
    assert (info.ssid, info.key) == ("HondaAA-C37E", key)
    assert hotspot.port_rule_present(sim)


@pytest.mark.parametrize("phone_connected, supplicant, calls", [
    (False, False, [PIDOF] + TEAR_DOWN + [CHECK]),  # the last: the support refresher's
    (True, True, [PIDOF, STATUS, WPA] + TEAR_DOWN + [CHECK]),  # client Wi-Fi took the radio
], ids=["no phone", "hotspot not healthy"])
def test_hotspot_without_a_live_session_is_taken_down_before_anything_else(
        sim, aa, daemon, phone_connected, supplicant, calls):
    if phone_connected:
        aa.connect_phone()
    if supplicant:
        sim.write("/sim/state/" + hotspot.WPA_PROP, "running")

    started(daemon)

    assert_calls(sim, calls)
    log = sim.log_messages()
    assert log[log.index(BANNER):][:4] == [BANNER, LEFT, "AP down, restoring client Wi-Fi",
                                           "$ svc wifi enable -> 0"]
    assert hotspot.process_pid(sim, "hostapd") is None
    assert hotspot.addresses(sim) == []


def test_no_hostapd_means_no_hotspot_action(sim, daemon):
    started(daemon)  # on a head unit just switched on
    assert_calls(sim, [PIDOF, CHECK, INSERT])  # the support refresher's look at the rule
    assert [m for m in sim.log_messages() if m.startswith(("AP", "adopting"))] == []


@pytest.mark.parametrize("busybox", [
    None,  # missing: the shell answers "not found"
    "#!/bin/sh\necho \"busybox: applet not found: $1\" >&2\nexit 127\n",
], ids=["busybox missing", "no pidof applet"])
def test_a_pidof_answer_that_lists_no_process_is_no_hotspot(sim, daemon, busybox):
    hotspot.set_client_wifi(sim, False)
    sim.file("/system/xbin/busybox").unlink()
    if busybox:
        sim.write("/system/xbin/busybox", busybox, mode=0o755)

    started(daemon)

    answers = [m for m in sim.log_messages()
               if m.startswith("no hotspot taken as running: pidof hostapd answered ")]
    assert len(answers) == 1, sim.log_messages()
    assert [m for m in sim.log_messages() if m.startswith(("AP", "adopting"))] == []
    assert "svc wifi enable" not in sim.calls()
    assert hotspot.client_wifi(sim)[0] == "0"
