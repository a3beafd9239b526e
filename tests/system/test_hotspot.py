"""Hotspot bring-up, tear-down and the port-5555 rule, driven through hotspot_driver on
the simulated head unit: exact command sequences (with the waits, as sleep_ms lines),
event log lines and the state left behind."""

import contextlib
import fcntl
import os

import pytest

from kelpsim import hotspot
from kelpsim.hotspot import HotspotDriver
from kelpsim.scenes import Since

W = "/data/local/tmp/kelp"
SSID, BSSID = "HondaAA-C37E", "02:1A:11:F0:C3:7E"

SETTINGS = "settings get global wifi_on"
WPA = "getprop init.svc.wpa_supplicant"
STATUS = f"hostapd_cli -p {W}/ctrl -i wlan0 status"
HOSTAPD = f"hostapd -B -P {W}/hostapd.pid {W}/hostapd.conf"
DNSMASQ = ("dnsmasq --no-resolv --no-hosts --no-poll --bind-interfaces --interface=wlan0"
           " --except-interface=lo --dhcp-range=192.168.43.10,192.168.43.60,255.255.255.0,12h"
           f" --dhcp-option=3 --dhcp-option=6 --dhcp-leasefile={W}/dnsmasq.leases"
           f" --pid-file={W}/dnsmasq.pid")
CHECK, INSERT, DELETE = (f"iptables {flag} {hotspot.PORT_RULE}" for flag in ("-C", "-I", "-D"))
KILL_ALL = "busybox killall hostapd dnsmasq"
ADDRESSING = ["ip addr flush dev wlan0", "ip addr add 192.168.43.1/24 dev wlan0"]
TEAR_DOWN = [KILL_ALL, "ip addr flush dev wlan0", "ip link set wlan0 down"]


def release_radio(supplicant_polls=None):
    """killall, the supplicant check and disable; with a running supplicant, the polls
    that still see it running (at most 20), the one that sees it stopped and the
    settling second."""
    calls = [KILL_ALL, WPA, "svc wifi disable"]
    if supplicant_polls is not None:
        calls += [WPA, "sleep_ms 250"] * min(supplicant_polls, 20)
        calls += [WPA] if supplicant_polls < 20 else []
        calls += ["sleep_ms 1000"]
    return calls + ["ip link set wlan0 up"]


def hostapd_enables(polls_before=0):
    return [HOSTAPD] + [STATUS, "sleep_ms 250"] * polls_before + [STATUS, WPA, STATUS]


def hostapd_times_out(poll):
    return [HOSTAPD] + poll * 40 + [STATUS]


def status_answer(state, secondary):
    return (f"state={state} phy=phy0 freq=5745 channel=149 secondary_channel={secondary}"
            f" ieee80211n=1 bss[0]=wlan0 ssid[0]={SSID} num_sta[0]=0")


def up_log(hostapd_lines):
    return ([f"AP up: ssid={SSID} ch149 bssid={BSSID}", "$ svc wifi disable -> 0",
             "$ ip link set wlan0 up -> 0"] + hostapd_lines +
            ["$ ip addr flush dev wlan0 -> 0", "$ ip addr add 192.168.43.1/24 dev wlan0 -> 0",
             f"$ {DNSMASQ} -> 0 (output in {W}/dnsmasq.log)", "AP ENABLED on 5745 MHz"])


HOSTAPD_LOG = f"$ {HOSTAPD} -> 0 (output in {W}/hostapd.log)"
ENABLED_40 = [HOSTAPD_LOG, "hostapd ENABLED (40 MHz requested, secondary_channel=1)"]


@pytest.fixture
def driver(sim):
    with HotspotDriver(sim) as d:
        yield d



def key_of(answer):
    return answer.split(" key=")[1].split(" ")[0]


def test_first_bring_up_with_client_wifi_on_and_its_tear_down(sim, driver):
    sim.set_knob("wpa_stop_polls", 2)
    sim.set_knob("hostapd_delay_polls", 2)
    sim.write(f"{W}/ctrl/wlan0", "stale socket of an earlier hostapd")
    watch = Since(sim)

    answer = driver.bring_up()

    key = sim.work("ap.key").read_text()
    assert answer == f"ok ssid={SSID} key={key} bssid={BSSID}"
    assert watch.calls() == ([SETTINGS] + release_radio(supplicant_polls=2) +
                             hostapd_enables(polls_before=2) + ADDRESSING + [DNSMASQ, CHECK, INSERT])
    assert watch.log() == up_log(ENABLED_40)
    assert sim.work("wifi_restore").read_text() == "1"
    conf = sim.work("hostapd.conf").read_text().splitlines()
    assert len(conf) == 17
    assert conf[3] == f"ssid={SSID}" and conf[15] == f"wpa_passphrase={key}"
    assert conf[16] == "ht_capab=[HT40+][SHORT-GI-20][SHORT-GI-40]"
    assert sim.work("hostapd.conf").stat().st_mode & 0o777 == 0o640
    assert not sim.work("ctrl/wlan0").read_text(), "ctrl was made afresh"
    assert sim.work("ctrl").stat().st_mode & 0o777 == 0o770
    assert hotspot.addresses(sim) == ["192.168.43.1/24"]
    assert hotspot.port_rule_present(sim)
    assert driver.ask("state") == "ap_up=true ap_last_up=true"
    assert driver.ask("ap_healthy") == "true"

    watch = Since(sim)
    driver.tear_down()

    assert watch.calls() == [CHECK] + TEAR_DOWN + ["svc wifi enable"]
    assert watch.log() == ["AP down, restoring client Wi-Fi", "$ svc wifi enable -> 0"]
    assert hotspot.client_wifi(sim) == ("1", "running")
    assert hotspot.addresses(sim) == []
    assert hotspot.port_rule_present(sim), "the rule stays while the support window is closed"
    assert driver.ask("state") == "ap_up=false ap_last_up=true"
    assert driver.ask("ap_healthy") == "false"


def test_client_wifi_that_was_off_stays_off(sim, driver):
    hotspot.set_client_wifi(sim, False)
    watch = Since(sim)

    assert driver.bring_up().startswith("ok ")
    assert watch.calls() == ([SETTINGS] + release_radio() + hostapd_enables() + ADDRESSING +
                             [DNSMASQ, CHECK, INSERT])
    assert sim.work("wifi_restore").read_text() == "0"

    watch = Since(sim)
    driver.tear_down()
    assert watch.calls() == [CHECK] + TEAR_DOWN
    assert watch.log() == ["AP down, restoring client Wi-Fi",
                           "head unit Wi-Fi was off before the hotspot; leaving it off"]
    assert hotspot.client_wifi(sim) == ("0", "stopped")


def test_falls_back_to_20_mhz(sim, driver):
    hotspot.set_hostapd_mode(sim, "20")
    watch = Since(sim)

    assert driver.bring_up().startswith("ok ")

    assert watch.calls() == ([SETTINGS] + release_radio(supplicant_polls=0) +
                             hostapd_times_out([STATUS, "sleep_ms 250"]) +
                             ["busybox killall hostapd", "sleep_ms 500"] + hostapd_enables() +
                             ADDRESSING + [DNSMASQ, CHECK, INSERT])
    assert watch.log() == up_log([
        HOSTAPD_LOG,
        f"40 MHz AP failed (hostapd did not reach ENABLED: {status_answer('DISABLED', 0)});"
        " retrying at 20 MHz",
        HOSTAPD_LOG,
        "hostapd ENABLED (20 MHz requested, secondary_channel=0)"])
    conf = sim.work("hostapd.conf").read_text().splitlines()
    assert len(conf) == 16 and not any(line.startswith("ht_capab=") for line in conf)


@pytest.mark.parametrize("case", ["hostapd never enables", "client Wi-Fi never lets go"])
def test_failed_bring_up_reports_hostapds_answer_on_one_line(sim, driver, case):
    if case == "hostapd never enables":
        hotspot.set_hostapd_mode(sim, "never")
        release, poll = release_radio(supplicant_polls=0), [STATUS, "sleep_ms 250"]
        answer_40, answer_20 = status_answer("DISABLED", 0), status_answer("DISABLED", 0)
    else:  # hostapd enables, but an enabled AP beside a running supplicant is not healthy
        sim.set_knob("wpa_stop_polls", 1000)
        release, poll = release_radio(supplicant_polls=20), [STATUS, WPA, "sleep_ms 250"]
        answer_40, answer_20 = status_answer("ENABLED", 1), status_answer("ENABLED", 0)
    watch = Since(sim)

    answer = driver.bring_up()

    assert answer == f"error: hostapd did not reach ENABLED: {answer_20}"
    assert watch.calls() == ([SETTINGS] + release + hostapd_times_out(poll) +
                             ["busybox killall hostapd", "sleep_ms 500"] + hostapd_times_out(poll))
    assert watch.log() == [
        f"AP up: ssid={SSID} ch149 bssid={BSSID}", "$ svc wifi disable -> 0",
        "$ ip link set wlan0 up -> 0", HOSTAPD_LOG,
        f"40 MHz AP failed (hostapd did not reach ENABLED: {answer_40}); retrying at 20 MHz",
        HOSTAPD_LOG]
    assert driver.ask("state") == "ap_up=true ap_last_up=false"
    assert hotspot.process_pid(sim, "hostapd") is not None, "left for the caller to kill"

    driver.tear_down()
    assert hotspot.process_pid(sim, "hostapd") is None
    assert driver.ask("state") == "ap_up=false ap_last_up=false"


@pytest.mark.parametrize("dnsmasq_and_rule_gone", [False, True])
def test_second_bring_up_while_healthy_leaves_the_radio_alone(sim, driver, dnsmasq_and_rule_gone):
    first = driver.bring_up()
    if dnsmasq_and_rule_gone:
        hotspot.kill_process(sim, "dnsmasq")
        hotspot.set_port_rule(sim, False)
    watch = Since(sim)

    assert driver.bring_up() == first

    if dnsmasq_and_rule_gone:
        assert watch.calls() == [STATUS, WPA, DNSMASQ, CHECK, INSERT]
        assert watch.log() == [f"$ {DNSMASQ} -> 0 (output in {W}/dnsmasq.log)"]
    else:
        assert watch.calls() == [STATUS, WPA, CHECK]
        assert watch.log() == []
    assert sim.work("wifi_restore").read_text() == "1"
    assert hotspot.port_rule_present(sim)


SPOILT_KEYS = {
    "control character": lambda key: key.write_text("goodpass\nwpa=0"),
    "a folder": lambda key: (key.unlink(), key.mkdir()),
    "another passphrase": lambda key: key.write_text("a-later-passphrase"),
    "gone": lambda key: key.unlink(),
}


@pytest.mark.parametrize("spoil", SPOILT_KEYS.values(), ids=SPOILT_KEYS.keys())
def test_healthy_hotspot_answers_with_the_network_it_runs_whatever_ap_key_holds(
        sim, driver, spoil):
    first = driver.bring_up()
    spoil(sim.work("ap.key"))
    kept = os.listdir(sim.work()) if sim.work("ap.key").is_dir() else sim.work("ap.key").exists()
    watch = Since(sim)

    assert driver.bring_up() == first
    assert watch.calls() == [STATUS, WPA, CHECK]
    assert watch.log() == []
    assert (os.listdir(sim.work()) if sim.work("ap.key").is_dir()
            else sim.work("ap.key").exists()) == kept, "ap.key waits for the next first bring-up"


def test_bring_up_after_hostapd_died_redoes_everything_but_keeps_wifi_restore(sim, driver):
    first = driver.bring_up()
    assert sim.work("wifi_restore").read_text() == "1"
    hotspot.kill_process(sim, "hostapd")
    watch = Since(sim)

    assert driver.bring_up() == first

    # The settings query finds the client Wi-Fi as the hotspot left it (off), and no wait:
    # the hotspot itself had stopped the supplicant. The killall also ended dnsmasq, so it
    # starts again; the rule is still there.
    assert watch.calls() == ([STATUS, SETTINGS] + release_radio() + hostapd_enables() +
                             ADDRESSING + [DNSMASQ, CHECK])
    assert watch.log() == up_log(ENABLED_40)
    assert sim.work("wifi_restore").read_text() == "1", "not re-saved from the hotspot's own 0"

    watch = Since(sim)
    driver.tear_down()
    assert "svc wifi enable" in watch.calls()
    assert hotspot.client_wifi(sim) == ("1", "running")


def test_tear_down_twice_runs_every_step_twice(sim, driver):
    """Also on a unit that never had the hotspot: no wifi_restore means switch Wi-Fi on."""
    hotspot.set_client_wifi(sim, False)
    rounds = []
    for _ in range(2):
        watch = Since(sim)
        driver.tear_down()
        rounds.append((watch.calls(), watch.log()))

    log = ["AP down, restoring client Wi-Fi", "$ svc wifi enable -> 0"]
    assert rounds[0] == ([CHECK, INSERT] + TEAR_DOWN + ["svc wifi enable"], log)
    assert rounds[1] == ([CHECK] + TEAR_DOWN + ["svc wifi enable"], log)
    assert hotspot.client_wifi(sim) == ("1", "running")


@pytest.mark.parametrize("torn_down", [True, False], ids=["torn down since", "hotspot up"])
def test_ap_down_gives_client_wifi_back_once_per_hotspot(sim, driver, kelpd, torn_down):
    """Once a tear-down has given client Wi-Fi back, the owner may switch it off: an ap-down
    with no hotspot since then leaves it so. Every other step still runs."""
    driver.bring_up()
    if torn_down:
        driver.tear_down()
        hotspot.set_client_wifi(sim, False)
    watch = Since(sim)

    assert kelpd("ap-down").returncode == 0

    calls = watch.calls()
    if torn_down:
        assert calls[-len(TEAR_DOWN):] == TEAR_DOWN
        assert watch.log()[-1] == ("no hotspot since client Wi-Fi was last given back; "
                                   "leaving it as it is")
        assert hotspot.client_wifi(sim) == ("0", "stopped")
    else:
        assert calls[-len(TEAR_DOWN) - 1:] == TEAR_DOWN + ["svc wifi enable"]
        assert hotspot.client_wifi(sim) == ("1", "running")


@pytest.mark.parametrize("bad", ["\n", "\r", "\x1b"], ids=["LF", "CR", "ESC"])
def test_passphrase_with_a_control_character_is_refused_before_the_radio_is_touched(
        sim, driver, bad):
    stored = f"goodpass{bad}wpa=0\n"
    sim.write(f"{W}/ap.key", stored)
    watch = Since(sim)

    assert sim.unroot(driver.bring_up()) == (f"error: the passphrase in {W}/ap.key contains a control"
                                 " character; correct or delete the file")
    assert watch.calls() == []
    assert watch.log() == []
    assert sim.work("ap.key").read_bytes() == stored.encode(), "the owner's file is left as it was"
    assert not sim.work("hostapd.conf").exists()
    assert driver.ask("state") == "ap_up=false ap_last_up=false"


KEY_LOCK_HELD = f"the lock for a new {W}/ap.key was held for 5 s; making the passphrase without it"


@contextlib.contextmanager
def key_lock_held_elsewhere(sim):
    """The creation lock of ap.key, held by this test's process (as root's own caller)."""
    lock = os.open(sim.work("ap.key.lock"), os.O_RDWR | os.O_CREAT, 0o600)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield
    finally:
        os.close(lock)


def test_a_key_lock_held_elsewhere_delays_the_first_bring_up_by_its_bound_only(
        sim, driver, kelpd):
    with key_lock_held_elsewhere(sim):
        watch = Since(sim)
        answer = driver.bring_up()
        assert watch.calls()[:100] == ["sleep_ms 50"] * 100, "looks every 50 ms for 5 s"
        assert watch.log()[0] == KEY_LOCK_HELD
        key = sim.work("ap.key").read_text()
        assert answer == f"ok ssid={SSID} key={key} bssid={BSSID}" and len(key) == 16
        assert f"wpa_passphrase={key}" in sim.work("hostapd.conf").read_text().splitlines()
        # Once written, the key is read without the lock, and kept.
        assert kelpd("status").returncode == 0
        assert sim.work("ap.key").read_text() == key


WINDOWS = {
    "none": None,
    "open": "this 4600",
    "expired": "this 1000",  # the simulator's uptime is 1000 s: not below the deadline
    "open in an earlier boot": "0e0e0e0e-1111-4111-8111-111111111111 4600",
    "one word": "4600",
}


@pytest.mark.parametrize("window", WINDOWS)
@pytest.mark.parametrize("ap_up", [True, False], ids=["ap up", "ap down"])
@pytest.mark.parametrize("rule_before", [True, False], ids=["rule present", "rule absent"])
def test_port_rule_follows_hotspot_and_support_window(sim, driver, window, ap_up, rule_before):
    text = WINDOWS[window]
    if text is not None:
        boot = sim.read("/proc/sys/kernel/random/boot_id").strip()
        sim.work("support_until").write_text(text.replace("this", boot))
    hotspot.set_port_rule(sim, rule_before)
    watch = Since(sim)

    assert driver.ask("guard up" if ap_up else "guard down") == "ok"

    want = ap_up or window != "open"
    assert hotspot.port_rule_present(sim) == want
    assert hotspot.firewall_rules(sim).count(hotspot.PORT_RULE) == int(want), "never twice"
    change = {(True, False): [INSERT], (False, True): [DELETE]}.get((want, rule_before), [])
    assert watch.calls() == [CHECK] + change
    assert watch.log() == []


def test_open_window_lifts_the_rule_only_while_the_hotspot_is_down(sim, driver):
    hotspot.open_support_window(sim)
    assert driver.bring_up().startswith("ok ")
    assert hotspot.port_rule_present(sim)
    driver.tear_down()
    assert not hotspot.port_rule_present(sim)
    assert driver.bring_up().startswith("ok ")
    assert hotspot.port_rule_present(sim)
