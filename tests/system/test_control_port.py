"""The control port of a serving daemon: one optional byte per connection, car off and
reconnect as the launcher and the client commands send them."""

import time

import pytest

from kelpsim import Daemon, eventually, hotspot
from kelpsim.androidauto import AndroidAuto
from kelpsim.daemon import kelpd_argv
from kelpsim.scenes import (CHECK, INSERT, STATUS, WPA, Since, hold_channel, hung_up,
                            leave_hotspot_up, serving)

CAR_OFF = "car turned off (Bluetooth off); taking the AP down"
NO_CHANNEL = "reconnect asked but no phone channel is open; waiting for the phone to dial"
PAUSE_ENDED = "Wireless AA opened from the launcher; ending the Wi-Fi pause"


def request(d, payload):
    """One connection to the control port: `payload` sent and closed, or, with None, a
    client that says nothing and waits for the daemon to close."""
    s = d.connect(47801)
    if payload is None:
        assert hung_up(s), "the daemon gives up on a silent client"
    elif payload:
        s.sendall(payload)
    s.close()


def test_only_a_leading_r_is_a_reconnect_and_car_off_with_the_hotspot_down_does_nothing(
        sim, daemon):
    d = serving(daemon())
    eventually(lambda: INSERT in sim.calls(), "the support refresher's first look")
    since = Since(sim)

    for payload in [b"", b"R", b"\x00", b"x", None, b"rxyz", b"r"]:
        request(d, payload)
    since.wait(d, NO_CHANNEL, count=2)

    assert since.log() == [NO_CHANNEL, NO_CHANNEL]
    assert since.calls() == []


@pytest.mark.parametrize("client", ["car-off command", "silent client"])
def test_car_off_with_the_hotspot_up_takes_it_down(sim, daemon, client):
    leave_hotspot_up(sim)
    since = Since(sim)
    d = serving(daemon())

    if client == "car-off command":
        result = d.run(["car-off"])
        assert result.returncode == 0 and result.stdout == result.stderr == b""
    else:
        request(d, None)
    since.wait(d, "$ svc wifi enable -> 0")

    assert since.log()[2:] == [CAR_OFF, "AP down, restoring client Wi-Fi",
                               "$ svc wifi enable -> 0"]
    assert [c for c in since.calls() if c not in (STATUS, WPA)] == [
        "busybox pidof hostapd", CHECK, CHECK, CHECK, "busybox killall hostapd dnsmasq",
        "ip addr flush dev wlan0", "ip link set wlan0 down", "svc wifi enable"]
    assert hotspot.process_pid(sim, "hostapd") is None


RECONNECTS = {
    # situation: (set-up, lines, the pause marker afterwards)
    "wired": (lambda aa: aa.plug_phone(), ["reconnect asked while wired; nothing to do"], True),
    "Android Auto connected": (
        lambda aa: aa.connect_phone(),
        ["reconnect asked but Android Auto is already connected; nothing to do"], True),
    "paused, no channel": (lambda aa: None, [PAUSE_ENDED, NO_CHANNEL], False),
}


@pytest.mark.parametrize("situation", RECONNECTS)
def test_reconnect(sim, daemon, situation):
    set_up, lines, marker_stays = RECONNECTS[situation]
    sim.work("wifi_chosen").write_text("1")
    set_up(AndroidAuto(sim))
    d = serving(daemon())
    since = Since(sim)

    result = d.run(["reconnect"])
    since.wait(d, lines[-1])

    assert result.returncode == 0 and result.stdout == result.stderr == b""
    assert since.log() == lines
    assert sim.work("wifi_chosen").exists() == marker_stays


def test_reconnect_leaves_a_channel_opened_10_seconds_ago_alone(sim, daemon):
    aa = AndroidAuto(sim)
    aa.set_patched(True)
    aa.listen()
    d = serving(daemon())
    since = Since(sim)
    channel = hold_channel(d)
    opened = time.monotonic()
    # A phone that says nothing is served after the 3 s of the version exchange.
    since.wait(d, "AP ENABLED on 5745 MHz")

    time.sleep(max(0.0, opened + 10 - time.monotonic()))
    mark = len(since.log())
    d.run(["reconnect"])
    since.wait(d, NO_CHANNEL)

    assert since.log()[mark:] == [NO_CHANNEL]
    assert not hung_up(channel, timeout=0.5)


def test_control_address_held_by_another_process(sim):
    ready = sim.path / "sim" / "holder.ready"
    holder = ("import socket, sys, time; s = socket.socket(); s.bind(('127.0.0.1', 47801));"
              " s.listen(); open(sys.argv[1], 'w').close(); time.sleep(600)")
    # The holder listens first, in the daemon's namespaces; then the daemon starts.
    script = ('/usr/bin/python3 -c "$1" "$2" & while [ ! -e "$2" ]; do sleep 0.02; done;'
              ' shift 2; exec "$@" serve')
    with Daemon(sim, ["-c", script, "sh", holder, str(ready), *kelpd_argv()], program="/bin/sh") as d:
        bind_error = "bind 127.0.0.1:47801: Address already in use"
        d.wait_log(bind_error)
        channel = hold_channel(d)
        d.wait_log(lambda m: m.startswith("session start from shim 127.0.0.1:"))
        channel.close()
        assert sim.log_messages().count(bind_error) == 1
