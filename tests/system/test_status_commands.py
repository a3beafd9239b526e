"""status, ap-up and ap-down as one-shot commands on the simulated head unit: their
outputs, exit statuses and the hotspot they leave behind."""

import pytest

from kelpsim import hotspot
from kelpsim.androidauto import AndroidAuto
from kelpsim.scenes import leave_hotspot_up

SSID, BSSID = "HondaAA-C37E", "02:1A:11:F0:C3:7E"
PROBES = ("ap_healthy", "aa_patched", "aa_listening", "aa_connected", "aa_wired")
ENABLED = "AP ENABLED on 5745 MHz"
DOWN = "AP down, restoring client Wi-Fi"


def report(value):
    return "".join(f"{p}={value}\n" for p in PROBES) + f"ssid={SSID} bssid={BSSID} channel=149\n"


def test_status_of_a_fresh_unit_makes_the_passphrase_and_prints_six_lines(sim, kelpd):
    assert not sim.work("ap.key").exists()

    result = kelpd("status")

    assert result.returncode == 0
    assert result.stdout.decode() == report("false")
    key = sim.work("ap.key")
    assert key.stat().st_mode & 0o777 == 0o600
    passphrase = key.read_text()
    assert passphrase not in result.stdout.decode()
    assert kelpd("status").stdout.decode() == report("false")
    assert key.read_text() == passphrase, "made once, then kept"


def test_status_of_a_unit_with_everything_on(sim, kelpd):
    leave_hotspot_up(sim)  # patched, with a phone connected to Android Auto
    aa = AndroidAuto(sim)
    aa.listen()
    aa.plug_phone()

    result = kelpd("status")

    assert result.returncode == 0
    assert result.stdout.decode() == report("true")


@pytest.mark.parametrize("args, stays_up", [((), True), (("abc",), True), (("0",), False)],
                         ids=["no SECS", "SECS abc", "SECS 0"])
def test_ap_up(sim, kelpd, args, stays_up):
    result = kelpd("ap-up", *args)

    key = sim.work("ap.key").read_text()
    assert result.returncode == 0
    assert result.stdout.decode() == f"AP up: ssid={SSID} key={key} ch149\n"
    log = sim.log_messages()
    assert ENABLED in log
    assert (DOWN in log) != stays_up
    assert (hotspot.process_pid(sim, "hostapd") is not None) == stays_up
    if stays_up:
        down = kelpd("ap-down")
        assert down.returncode == 0 and down.stdout == b""
        assert hotspot.process_pid(sim, "hostapd") is None
        assert sim.log_messages()[len(log)] == DOWN


def test_ap_up_with_secs_runs_the_usb_watch_beside_it(sim, kelpd):
    AndroidAuto(sim).plug_phone()

    result = kelpd("ap-up", "2")

    assert result.returncode == 0
    log = sim.log_messages()
    # The watch takes the hotspot down at its first poll; the final tear-down follows, and
    # leaves client Wi-Fi as the first one gave it back.
    assert log[log.index(ENABLED) + 1:] == [
        "phone attached over USB; taking the AP down so wired takes over", DOWN,
        "$ svc wifi enable -> 0", DOWN,
        "no hotspot since client Wi-Fi was last given back; leaving it as it is"]


def test_ap_up_when_hostapd_cannot_start_fails_and_tears_down(sim, kelpd):
    """Slow: both hostapd starts wait their full 10 s for the access point."""
    hotspot.set_hostapd_mode(sim, "never")

    result = kelpd("ap-up")

    assert result.returncode == 1
    assert result.stdout == b""
    status = (f"state=DISABLED phy=phy0 freq=5745 channel=149 secondary_channel=0 ieee80211n=1"
              f" bss[0]=wlan0 ssid[0]={SSID} num_sta[0]=0")
    assert f"AP failed: hostapd did not reach ENABLED: {status}" in \
        result.stderr.decode().splitlines()
    assert sim.log_messages()[-2:] == [DOWN, "$ svc wifi enable -> 0"]
    assert hotspot.process_pid(sim, "hostapd") is None
    assert hotspot.client_wifi(sim) == ("1", "running")


def test_ap_up_refused_for_a_bad_passphrase_leaves_the_radio_as_it_was(sim, kelpd):
    hotspot.set_client_wifi(sim, False)
    sim.work("ap.key").write_text("goodpass\nwpa=0\n")

    result = kelpd("ap-up", "5")

    assert result.returncode == 1
    assert result.stdout == b""
    assert sim.unroot(result.stderr.decode()) == (
        "AP failed: the passphrase in /data/local/tmp/kelp/ap.key contains a control"
        " character; correct or delete the file\n")
    assert sim.calls() == [], "neither the radio nor the client Wi-Fi was touched"
    assert DOWN not in sim.log_messages()
    assert hotspot.client_wifi(sim) == ("0", "stopped")
