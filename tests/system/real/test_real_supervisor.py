"""A hotspot that dies under a serving daemon on the real programs' head unit: the
supervisor's diagnostics pipe through the real busybox tail, and the restart kills the
running dnsmasq with the real killall and starts it again by its pid-file rule."""

from kelpsim import real
from kelpsim.real import RealPhone
from kelpsim.scenes import Since

from test_real_hotspot import ADDRESS, DROP_5555, assert_all_went_well

W = "/data/local/tmp/kelp"


def test_dead_hotspot_is_restarted_on_the_real_programs(sim, phone_net, real_serve):
    phone = RealPhone(real_serve, phone_net).dial()
    phone.set_up()
    phone.project()  # Android Auto stays held: no idle take-down meanwhile
    first_dnsmasq = real.processes(real_serve.pid, "dnsmasq")
    assert len(first_dnsmasq) == 1

    since = Since(sim)
    real.kill_in_namespace(real_serve.pid, int(sim.knob("proc/hostapd")))
    since.wait(real_serve, "AP ENABLED on 5745 MHz")

    assert f"AP died (#1); saving diagnostics to {W}/apdeath_1.txt" in since.log()

    dnsmasq = real.processes(real_serve.pid, "dnsmasq")
    assert len(dnsmasq) == 1 and dnsmasq != first_dnsmasq
    assert sim.work("dnsmasq.pid").read_text().strip() == str(dnsmasq[0])
    assert len(real.processes(real_serve.pid, "hostapd")) == 1
    assert real.wlan0_addresses(real_serve.pid) == [ADDRESS]
    assert real.input_rules(sim, real_serve.pid) == [DROP_5555]
    assert sim.work("apdeath_1.txt").read_text() == (
        "stopped\n"  # wpa_supplicant
        "up\n"  # wlan0's simulated operational state
        "[ 1000.000001] wlan0: deauthenticating from all stations\n"
        "[ 1000.000002] wlan0: interface state ENABLED->DISABLED\n"
        "01-01 00:16:40.000 I/WifiService( 612): setWifiApEnabled false\n"
        "01-01 00:16:40.001 I/hostapd( 2001): wlan0: AP-DISABLED\n")
    commands = [command for command, _, _ in real.real_calls(sim)]
    assert {"busybox tail -40", "busybox tail -200"} <= set(commands)
    assert commands.count("busybox killall hostapd dnsmasq") == 2
    assert_all_went_well(sim)
