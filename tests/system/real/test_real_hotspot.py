"""Bring-up and tear-down, driven through hotspot_driver, with the real ip, iptables,
dnsmasq, busybox and mksh and hostapd's own parser: what they did to the namespace
(addresses, rules, processes) and that each took kelpd's exact command lines."""

import subprocess

import pytest

from kelpsim import BOUND, hotspot, real
from kelpsim.hotspot import HotspotDriver

W = "/data/local/tmp/kelp"
ADDRESS = "192.168.43.1/24"
DROP_5555 = "-A INPUT -i wlan0 -p tcp -m tcp --dport 5555 -j DROP"
RULE = "INPUT -i wlan0 -p tcp --dport 5555 -j DROP"
HT_CAPAB = "ht_capab=[HT40+][SHORT-GI-20][SHORT-GI-40]"
DNSMASQ = ("dnsmasq --no-resolv --no-hosts --no-poll --bind-interfaces --interface=wlan0"
           " --except-interface=lo --dhcp-range=192.168.43.10,192.168.43.60,255.255.255.0,12h"
           f" --dhcp-option=3 --dhcp-option=6 --dhcp-leasefile={W}/dnsmasq.leases"
           f" --pid-file={W}/dnsmasq.pid")
# Every command line kelpd gives the real programs in bring-up and tear-down.
BRING_UP = ["busybox killall hostapd dnsmasq", "ip link set wlan0 up", "ip addr flush dev wlan0",
            f"ip addr add {ADDRESS} dev wlan0", DNSMASQ, f"iptables -C {RULE}", f"iptables -I {RULE}"]
TEAR_DOWN = ["busybox killall hostapd dnsmasq", "ip addr flush dev wlan0", "ip link set wlan0 down"]


@pytest.fixture
def driver(sim, phone_net):
    with HotspotDriver(sim, namespaces=real.RealNamespaces(phone_net)) as d:
        yield d


def state(sim, driver):
    """wlan0's addresses, the INPUT rules other than the policy, and the namespace's
    dnsmasq and hostapd processes."""
    pid = driver.proc.pid
    return (real.wlan0_addresses(pid), real.input_rules(sim, pid),
            real.processes(pid, "dnsmasq"), real.processes(pid, "hostapd"))


def real_lines(sim):
    return [command for command, _, _ in real.real_calls(sim)]


def assert_all_went_well(sim):
    """No real program failed, and the shell (mksh) complained of no line in kelpd's
    log or in the programs' logs."""
    assert real.complaints(sim) == []
    logs = sim.log_text() + "".join(
        sim.unroot(sim.work(name).read_text()) for name in ("hostapd.log", "dnsmasq.log"))
    assert "/system/bin/sh: " not in logs, logs


def test_bring_up_and_tear_down_act_on_the_namespace(sim, driver):
    assert driver.bring_up().startswith("ok ")

    addresses, rules, dnsmasq, hostapd_ = state(sim, driver)
    assert (addresses, rules) == ([ADDRESS], [DROP_5555])
    assert len(dnsmasq) == 1 and len(hostapd_) == 1
    assert sim.work("dnsmasq.pid").read_text().strip() == str(dnsmasq[0])
    assert real_lines(sim) == BRING_UP
    assert [len(conf) for conf in real.parsed_confs(sim)] == [17]

    # Healthy already: only dnsmasq's pid file and the rule are checked, against the real
    # daemon and the real firewall.
    assert driver.bring_up().startswith("ok ")
    assert state(sim, driver) == ([ADDRESS], [DROP_5555], dnsmasq, hostapd_)

    driver.tear_down()
    assert state(sim, driver) == ([], [DROP_5555], [], []), \
        "the rule stays while the support window is closed"

    # The pid file names a process that is gone: dnsmasq starts again; still one rule.
    sim.clear_calls()
    (sim.path / "sim/real.log").unlink()
    assert driver.bring_up().startswith("ok ")
    addresses, rules, again, _ = state(sim, driver)
    assert (addresses, rules, len(again)) == ([ADDRESS], [DROP_5555], 1)
    assert real_lines(sim) == BRING_UP[:-1]

    hotspot.open_support_window(sim)
    driver.tear_down()
    assert state(sim, driver) == ([], [], [], [])
    assert real_lines(sim)[-5:] == [f"iptables -C {RULE}", f"iptables -D {RULE}"] + TEAR_DOWN
    assert_all_went_well(sim)


def test_both_widths_of_hostapd_conf_pass_the_real_parser(sim, driver):
    hotspot.set_hostapd_mode(sim, "20")

    assert driver.bring_up().startswith("ok ")

    wide, narrow = real.parsed_confs(sim)
    assert (len(wide), wide[-1]) == (17, HT_CAPAB)
    assert wide[:16] == narrow and not [line for line in narrow if "ht_capab" in line]
    assert "hostapd ENABLED (20 MHz requested, secondary_channel=0)" in sim.log_messages()
    assert state(sim, driver)[:2] == ([ADDRESS], [DROP_5555])
    assert "busybox killall hostapd" in real_lines(sim)
    assert_all_went_well(sim)


@pytest.mark.parametrize("line, complaint", [
    ("wpa_passphrase=short", "Line 17: invalid WPA passphrase length 5 (expected 8..63)"),
    ("channel_width=40", "Line 17: unknown configuration item 'channel_width'"),
])
def test_a_line_the_parser_rejects_fails_the_start(sim, line, complaint):
    conf = sim.work("hostapd.conf")
    conf.parent.mkdir(parents=True, exist_ok=True)
    good = ["interface=wlan0", "driver=nl80211", f"ctrl_interface={sim.work('ctrl')}",
            "ssid=HondaAA-C37E", "country_code=US", "ieee80211d=1", "hw_mode=a", "channel=149",
            "ieee80211n=1", "wmm_enabled=1", "dtim_period=1", "auth_algs=1", "wpa=2",
            "wpa_key_mgmt=WPA-PSK", "rsn_pairwise=CCMP", "wpa_passphrase=abcdefgh12"]
    conf.write_text("\n".join(good + [line]) + "\n")

    started = subprocess.run(
        # Namespaces of its own, PID too: a stand-in that a passing parser let start ends
        # with them.
        ["unshare", "-rnpf", "--mount-proc", str(sim.file("/system/bin/hostapd")), "-B", "-P",
         str(sim.work("hostapd.pid")), str(conf)],
        env={"KELPD_ROOT": str(sim.path), "PATH": "/usr/bin:/bin"}, capture_output=True,
        text=True, timeout=2 * BOUND)

    assert started.returncode == 1
    assert complaint in started.stdout.splitlines()
    assert not sim.work("hostapd.pid").exists()
