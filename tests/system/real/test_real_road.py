"""One phone's whole road against `kelpd serve` on the real programs' head unit: the
session, the bring-up, a DHCP lease taken by a real client in the phone's namespace, the
TCP mode trigger, the InfoResponse, a ping, the hang-up and, a minute later, the idle
take-down; every real program took kelpd's exact command lines without an error."""

import ipaddress

from kelpsim import BOUND, hotspot, real
from kelpsim.phone import assert_in_order
from kelpsim.real import RealPhone
from kelpsim.scenes import trigger_logged

from test_real_hotspot import ADDRESS, DNSMASQ, DROP_5555, RULE, assert_all_went_well

SSID, BSSID = "HondaAA-C37E", "02:1A:11:F0:C3:7E"
IDLE = "no phone for 60s; taking the AP down"
LEFT_OFF = "head unit Wi-Fi was off before the hotspot; leaving it off"


def test_phone_is_served_over_the_real_programs_until_the_hotspot_goes_idle(
        sim, phone_net, real_serve):
    hotspot.open_support_window(sim)  # so that the tear-down lifts the rule too
    phone = RealPhone(real_serve, phone_net, phone_id="PIXEL-7-0042").dial()

    info = phone.set_up()
    assert real.wlan0_addresses(real_serve.pid) == [ADDRESS]
    assert real.input_rules(sim, real_serve.pid) == [DROP_5555]
    # A command run beside the daemon, in all its namespaces, sees the same hotspot.
    status = real_serve.run(["status"])
    assert (status.returncode, status.stdout.decode().splitlines()[0]) == (0, "ap_healthy=true")
    phone.project()
    phone.ping()
    peer = phone.peer
    phone.hang_up()
    real_serve.wait_log(f"session end ({peer})")
    phone.leave()
    real_serve.wait_log(IDLE, timeout=60 + BOUND)  # the idle limit, then a cycle
    real_serve.wait_log(LEFT_OFF)  # the tear-down's last step

    assert real.wlan0_addresses(real_serve.pid) == []
    assert real.input_rules(sim, real_serve.pid) == []
    assert real.processes(real_serve.pid, "dnsmasq") == []
    assert real.processes(real_serve.pid, "hostapd") == []
    assert (info.ssid, info.key, info.bssid) == (SSID, sim.work("ap.key").read_text(), BSSID)
    lease = phone.lease
    assert ipaddress.ip_address("192.168.43.10") <= ipaddress.ip_address(lease["ip"]) \
        <= ipaddress.ip_address("192.168.43.60")
    assert (lease["subnet"], lease["router"], lease["dns"], lease["lease"],
            lease["serverid"]) == ("255.255.255.0", "", "", "43200", "192.168.43.1")
    assert f" {lease['ip']} " in sim.work("dnsmasq.leases").read_text(), "dnsmasq's own lease"
    assert_in_order(sim.log_messages(), [
        f"session start from shim {peer}",
        f"AP up: ssid={SSID} ch149 bssid={BSSID}",
        "$ ip link set wlan0 up -> 0",
        "hostapd ENABLED (40 MHz requested, secondary_channel=1)",
        "$ ip addr flush dev wlan0 -> 0",
        f"$ ip addr add {ADDRESS} dev wlan0 -> 0",
        f"$ {DNSMASQ} -> 0 (output in /data/local/tmp/kelp/dnsmasq.log)",
        "AP ENABLED on 5745 MHz",
        trigger_logged(sim),
        "Android Auto listening on TCP 5288",
        "-> InfoResponse (3) 55 bytes",
        "<- ConnectStatus status=Some(0) ip=None hint=None",
        f"session end ({peer})",
        IDLE,
        "AP down, restoring client Wi-Fi",
        LEFT_OFF,
    ])
    assert {command for command, _, _ in real.real_calls(sim)} == {
        "busybox pidof hostapd", "busybox killall hostapd dnsmasq", "ip link set wlan0 up", "ip addr flush dev wlan0",
        f"ip addr add {ADDRESS} dev wlan0", DNSMASQ, f"iptables -C {RULE}",
        f"iptables -I {RULE}", f"iptables -D {RULE}", "ip link set wlan0 down"}
    assert [len(conf) for conf in real.parsed_confs(sim)] == [17]
    assert_all_went_well(sim)


def test_phone_served_again_takes_a_lease_from_a_dnsmasq_started_anew(
        sim, phone_net, real_serve):
    first = RealPhone(real_serve, phone_net, phone_id="PIXEL-7-0042").dial()
    first.set_up()
    first.project()
    first.ping()  # the ConnectStatus has been read: this is the projecting phone
    [dnsmasq] = real.processes(real_serve.pid, "dnsmasq")
    real.kill_in_namespace(real_serve.pid, dnsmasq)

    again = RealPhone(real_serve, phone_net, phone_id="PIXEL-7-0042").dial()
    assert again.set_up() == first.info_response
    again.take_lease()

    assert real.processes(real_serve.pid, "dnsmasq") != []
    assert again.lease["serverid"] == "192.168.43.1"
    assert [m for m in sim.log_messages() if m.startswith("AP up")] == [
        f"AP up: ssid={SSID} ch149 bssid={BSSID}"], "the radio was left alone"
    assert_all_went_well(sim)
