"""The supervisor of a serving daemon on the simulated head unit: the owner's Wi-Fi (the
hand-back and the end of the pause), an Android Auto that stops accepting, and a hotspot
that dies. Its timing rules (idle limit, grace, strikes, deaths) are tested on its step
function; these tests wait for its real cycles of 3 s."""

from kelpsim import eventually, hotspot
from kelpsim.androidauto import AndroidAuto
from kelpsim.clock import SimClock
from kelpsim.phone import SERVING
from kelpsim.scenes import (ADOPTED, CHECK, INSERT, STATUS, WPA, Since, hold_channel, hung_up,
                            leave_hotspot_up, owner_turns_wifi_on, trigger, trigger_logged)

W = "/data/local/tmp/kelp"
SSID, BSSID = "HondaAA-C37E", "02:1A:11:F0:C3:7E"
BANNER = SERVING + " (patched={})"
SETTINGS = "settings get global wifi_on"
# The start-up's adoption, then the support refresher's first look at the rule.
ADOPTION = ["busybox pidof hostapd", STATUS, WPA, CHECK, CHECK]
HANDED_BACK = "Wi-Fi turned on in Settings; pausing wireless Android Auto until it is turned off"
WIFI_OFF = "Wi-Fi turned off; wireless Android Auto can have the radio again"
WIRED_HOLD = "phone is connected over USB; wired wins, ignoring wireless request"


def test_client_wifi_switched_on_while_the_hotspot_runs_hands_the_radio_back(sim, daemon):
    leave_hotspot_up(sim)
    sim.work("wifi_restore").write_text("0")  # so that the hand-back's own "1" shows
    # The adoption reads wpa_supplicant's state once; the first cycle finds it running.
    owner_turns_wifi_on(sim, after_reads=1)
    since = Since(sim)

    d = daemon()
    since.wait(d, "$ svc wifi enable -> 0")

    assert since.log() == [
        BANNER.format("true"), ADOPTED, HANDED_BACK,
        "Wi-Fi turned on in Settings; ending the wireless session inside Android Auto",
        trigger_logged(sim),
        "$ svc wifi disable -> 0", "$ svc wifi enable -> 0"]
    assert since.calls() == ADOPTION + [
        STATUS, WPA,  # ap_healthy: enabled, but the supplicant runs beside it
        WPA,  # so the owner switched client Wi-Fi on
        trigger(sim), CHECK, "busybox killall hostapd dnsmasq", "ip addr flush dev wlan0",
        "svc wifi disable", "svc wifi enable"]
    chosen = sim.work("wifi_chosen")
    assert chosen.read_text() == "1" and chosen.stat().st_mode & 0o777 == 0o644
    assert sim.work("wifi_restore").read_text() == "1"
    assert not AndroidAuto(sim).connected()
    assert hotspot.process_pid(sim, "hostapd") is None
    assert hotspot.process_pid(sim, "dnsmasq") is None
    assert hotspot.addresses(sim) == []
    assert hotspot.client_wifi(sim) == ("1", "running")


def test_the_idle_hotspot_goes_once_the_daemons_clock_passes_the_idle_limit(sim, daemon):
    clock = SimClock(sim)
    leave_hotspot_up(sim)
    since = Since(sim)
    d = daemon()
    since.wait(d, ADOPTED)
    AndroidAuto(sim).disconnect_phones()

    def next_cycle():
        seen = since.calls().count(STATUS)
        eventually(lambda: since.calls().count(STATUS) > seen, "a health check")

    next_cycle()  # idle from here on
    clock.advance(40)  # and a few seconds of the wall clock, short of the minute
    next_cycle()
    assert "AP down, restoring client Wi-Fi" not in since.log()
    clock.advance(25)
    since.wait(d, "AP down, restoring client Wi-Fi")
    eventually(lambda: hotspot.process_pid(sim, "hostapd") is None, "hostapd stopped")


def test_pause_ends_only_when_client_wifi_is_off_in_both_places(sim, daemon):
    sim.work("wifi_chosen").write_text("1")
    hotspot.set_client_wifi(sim, True, supplicant=False)  # the setting still says on
    AndroidAuto(sim).plug_phone()  # so that a phone channel is held while paused
    since = Since(sim)
    d = daemon()
    channel = hold_channel(d)
    since.wait(d, WIRED_HOLD)
    eventually(lambda: SETTINGS in sim.calls(), "a paused cycle that asks for the setting")
    assert WIFI_OFF not in since.log()

    sim.write("/sim/state/settings/global/wifi_on", "0")
    since.wait(d, "Wi-Fi turned off; hanging up 1 phone channel(s) so the phone re-dials")

    assert since.log()[-2:] == [WIFI_OFF, "Wi-Fi turned off; hanging up 1 phone channel(s)"
                                " so the phone re-dials"]
    assert not sim.work("wifi_chosen").exists()
    assert hung_up(channel), "the phone was made to dial again"
    # While paused, a cycle asks for the two states of client Wi-Fi and nothing else;
    # afterwards it stands by (the hotspot is down), which runs nothing.
    calls = since.calls()
    start = ["busybox pidof hostapd", CHECK, INSERT]  # with the support refresher's look
    assert calls == start + [WPA, SETTINGS] * ((len(calls) - len(start)) // 2)


def test_android_auto_that_leaves_connections_waiting_two_cycles_is_restarted(sim, daemon):
    leave_hotspot_up(sim)
    AndroidAuto(sim).listen(waiting=3)
    package = sim.settings["aa_package"]
    kill = f"busybox pidof {package} {package}:logoutprocess"
    since = Since(sim)

    daemon()
    eventually(lambda: kill in sim.calls(), "the kill loop")

    # The first cycle only counts a strike; the second kills. The support refresher's next
    # look may fall in between on a busy machine.
    calls = since.calls()
    assert calls[:len(ADOPTION)] == ADOPTION
    assert [c for c in calls[len(ADOPTION):calls.index(kill) + 1] if c != CHECK] == [
        STATUS, WPA, kill]
    assert since.log()[2:] == ["Android Auto is not answering on TCP 5288; restarting it"]


def test_dead_hotspot_is_restarted_with_its_diagnostics_saved(sim, daemon):
    leave_hotspot_up(sim)
    since = Since(sim)
    d = daemon()
    since.wait(d, ADOPTED)

    hotspot.kill_process(sim, "hostapd")
    since.wait(d, "AP ENABLED on 5745 MHz")

    log = since.log()
    died = log.index(f"AP died (#1); saving diagnostics to {W}/apdeath_1.txt")
    assert log[died + 1] == f"AP up: ssid={SSID} ch149 bssid={BSSID}"
    assert "AP restart failed" not in "\n".join(log)
    assert sim.work("apdeath_1.txt").read_text() == (
        "stopped\n"  # wpa_supplicant
        "up\n"  # wlan0's operational state
        "[ 1000.000001] wlan0: deauthenticating from all stations\n"
        "[ 1000.000002] wlan0: interface state ENABLED->DISABLED\n"
        "01-01 00:16:40.000 I/WifiService( 612): setWifiApEnabled false\n"
        "01-01 00:16:40.001 I/hostapd( 2001): wlan0: AP-DISABLED\n")
    calls = since.calls()
    assert {"dmesg", "busybox tail -40", "logcat -d -v time", "busybox tail -200"} <= set(calls)
    assert hotspot.process_pid(sim, "hostapd") is not None
