"""A car cuts power without warning, and a daemon can be killed at any moment: the files
it writes whole are then the old content or the new, and the next `serve` adopts or
removes the hotspot it finds, with nothing left that keeps the next phone out."""

import contextlib
import os
import random
import re
import signal
import subprocess

import pytest

from kelpsim import BOUND, eventually, hotspot
from kelpsim.androidauto import AndroidAuto
from kelpsim.build import helper_program
from kelpsim.daemon import kelpd_argv
from kelpsim.phone import BANNER, Phone, quick_head_unit
from kelpsim.scenes import (ADOPTED, STATUS, Since, leave_hotspot_up, owner_turns_wifi_on,
                            trigger_logged)

LEFT = "AP left running by an earlier daemon with no session; taking it down"
CONNECTED = "<- ConnectStatus status=Some(0) ip=None hint=None"
KEY = re.compile(r"[a-zA-Z2-9]{16}")


def kill_9(daemon):
    """SIGKILL to the daemon by the pid we started; as PID 1 of its namespace it takes
    the programs it started with it, as a power cut would."""
    os.kill(daemon.pid, signal.SIGKILL)
    daemon.wait()


def assert_files_whole(sim):
    """Every file written whole holds what kelpd writes, and no half-made one is left."""
    work = sim.work()
    assert sorted(p.name for p in work.glob(".*")) == [], "temporary files left behind"
    key = sim.work("ap.key").read_text()
    assert KEY.fullmatch(key), key
    conf = sim.work("hostapd.conf").read_text()
    assert conf.startswith("interface=wlan0\n") and f"\nwpa_passphrase={key}\n" in conf
    assert conf.endswith(("\nht_capab=[HT40+][SHORT-GI-20][SHORT-GI-40]\n",
                          f"\nwpa_passphrase={key}\n"))
    assert sim.work("wifi_restore").read_text() in ("0", "1")


def projecting(sim, d):
    phone = Phone(d, phone_id="PIXEL-7-0042").dial()
    phone.set_up()
    phone.project()
    d.wait_log(CONNECTED)
    return phone


def bringing_up(sim, d):
    sim.set_knob("hostapd_delay_polls", 1000)  # hostapd runs but never reaches ENABLED
    since = Since(sim)
    phone = Phone(d).dial()
    phone.expect("VersionRequest")
    phone.answer_version()
    eventually(lambda: STATUS in since.calls(), "a first poll of hostapd's state")
    return phone


def awaiting_android_auto(sim, d):
    AndroidAuto(sim).answer_trigger(listen_after=None)  # the app never listens
    phone = Phone(d).dial()
    phone.expect("VersionRequest")
    phone.answer_version()
    d.wait_log(trigger_logged(sim))
    return phone


@pytest.mark.parametrize("state, then", [
    (projecting, ADOPTED),
    (bringing_up, LEFT),
    (awaiting_android_auto, LEFT),
], ids=["phone projecting", "in a bring-up", "session deciding"])
def test_killed_in_any_state_the_next_serve_serves_the_next_phone(sim, daemon, state, then):
    quick_head_unit(sim)
    first = daemon()
    first.wait_log(BANNER)
    state(sim, first)
    key = sim.work("ap.key").read_text()
    kill_9(first)
    assert_files_whole(sim)

    quick_head_unit(sim)
    sim.set_knob("hostapd_delay_polls", 0)
    since = Since(sim)
    second = daemon()
    second.wait_log(then)
    if then == LEFT:
        eventually(lambda: hotspot.process_pid(sim, "hostapd") is None, "hostapd taken down")
        AndroidAuto(sim).disconnect_phones()
    phone = Phone(second, phone_id="PIXEL-8-0007").dial()
    info = phone.set_up()
    phone.project()
    assert info.key == key, "the passphrase survives the kill"
    since.wait(second, CONNECTED)
    assert_files_whole(sim)


def test_a_writer_killed_at_any_moment_leaves_the_old_file_or_the_new(sim):
    keys = ["a" * 16, "b" * 63]
    path = sim.work("ap.key")
    env = dict(os.environ, KELPD_ROOT=str(sim.path))
    rng = random.Random(17)
    for attempt in range(30):
        writer = subprocess.Popen([helper_program("driver/core_driver"), "replace-forever", str(path), *keys],
                                  env=env, stdin=subprocess.DEVNULL)
        eventually(path.exists, "a first ap.key")
        with contextlib.suppress(subprocess.TimeoutExpired):
            writer.wait(timeout=rng.uniform(0, 0.05))
        writer.kill()
        writer.wait()
        assert path.read_text() in keys, f"attempt {attempt}"


def power_cut(sim, daemon):
    """Power goes with the hotspot up: the daemon and every program of the unit end, and
    the unit boots again with what the files and the settings kept."""
    kill_9(daemon)
    for name in ("hostapd", "dnsmasq"):
        if hotspot.process_pid(sim, name) is not None:
            hotspot.kill_process(sim, name)
    AndroidAuto(sim).disconnect_phones()
    sim.set_boot_id("0e0e0e0e-1111-4111-8111-111111111111")


def beside_in_its_user_namespace(d, *args):
    """A kelpd command beside the daemon that gives files the owners the daemon gives."""
    return subprocess.run(["nsenter", f"--user=/proc/{d.pid}/ns/user",
                           f"--net=/proc/{d.pid}/ns/net", "--", *kelpd_argv(), *args],
                          env=d.env, capture_output=True, timeout=2 * BOUND)


def ap_up_beside(sim, d):
    assert beside_in_its_user_namespace(d, "ap-up").returncode == 0


@pytest.mark.parametrize("upset", [power_cut, ap_up_beside],
                         ids=["power cut", "ap-up beside the daemon"])
def test_the_owners_client_wifi_comes_back_after_a_hotspot_it_did_not_see_go(sim, daemon, upset):
    quick_head_unit(sim)
    hotspot.set_client_wifi(sim, True)  # the owner's choice
    first = daemon()
    first.wait_log(BANNER)
    projecting(sim, first)
    assert sim.work("wifi_restore").read_text() == "1"
    assert hotspot.client_wifi(sim)[0] == "0", "the hotspot has the radio"

    upset(sim, first)
    since = Since(sim)
    d = first if first.proc.poll() is None else daemon()
    if d is not first:
        since.wait(d, BANNER)
    projecting(sim, d)
    assert sim.work("wifi_restore").read_text() == "1"

    assert beside_in_its_user_namespace(d, "ap-down").returncode == 0
    assert hotspot.client_wifi(sim) == ("1", "running")


@pytest.mark.parametrize("owner, restore, wifi", [
    (True, "$ svc wifi enable -> 0", ("1", "running")),
    (False, "head unit Wi-Fi was off before the hotspot; leaving it off", ("0", "stopped")),
], ids=["owner had it on", "owner had it off"])
def test_after_a_power_cut_under_the_hotspot_serve_restores_client_wifi_with_no_phone(
        sim, daemon, owner, restore, wifi):
    quick_head_unit(sim)
    hotspot.set_client_wifi(sim, owner)
    first = daemon()
    first.wait_log(BANNER)
    projecting(sim, first)
    power_cut(sim, first)
    assert hotspot.client_wifi(sim) == ("0", "stopped"), "the hotspot had the radio"

    since = Since(sim)
    d = daemon()
    since.wait(d, "AP of an earlier daemon was never taken down; restoring client Wi-Fi")
    since.wait(d, restore)
    assert hotspot.client_wifi(sim) == wifi
    assert not sim.work("ap_held").exists()


def test_a_power_cut_inside_the_hand_back_keeps_the_owners_client_wifi_on(sim, daemon):
    leave_hotspot_up(sim)
    owner_turns_wifi_on(sim, after_reads=1)
    sim.set_knob("svc_enable_hold")  # the cut comes between the disable and the enable
    first = daemon()
    first.wait_log("$ svc wifi disable -> 0")
    eventually(lambda: "svc wifi enable" in sim.calls(), "the hand-back's last step begun")
    power_cut(sim, first)
    sim.set_knob("svc_enable_hold", False)
    assert hotspot.client_wifi(sim)[0] == "0"

    since = Since(sim)
    d = daemon()
    since.wait(d, "AP of an earlier daemon was never taken down; restoring client Wi-Fi")
    since.wait(d, "$ svc wifi enable -> 0")
    assert hotspot.client_wifi(sim) == ("1", "running")
    assert sim.work("wifi_chosen").exists(), "still paused: the owner has Wi-Fi on"


def test_the_owners_switch_off_after_ap_down_beside_the_hotspot_outlives_its_restart(
        sim, daemon):
    quick_head_unit(sim)
    hotspot.set_client_wifi(sim, True)
    d = daemon()
    d.wait_log(BANNER)
    projecting(sim, d)
    assert beside_in_its_user_namespace(d, "ap-down").returncode == 0
    assert hotspot.client_wifi(sim) == ("1", "running")
    since = Since(sim)
    hotspot.set_client_wifi(sim, False)  # the owner, before the supervisor looks

    since.wait(d, "AP ENABLED on 5745 MHz")  # the dead hotspot restarted
    assert sim.work("wifi_restore").read_text() == "0"
    assert beside_in_its_user_namespace(d, "car-off").returncode == 0
    since.wait(d, "head unit Wi-Fi was off before the hotspot; leaving it off")
    assert hotspot.client_wifi(sim) == ("0", "stopped")


def test_the_owners_switch_on_while_the_hotspot_is_dead_outlives_its_restart(sim, daemon):
    quick_head_unit(sim)
    hotspot.set_client_wifi(sim, False)  # the owner's choice before the hotspot
    d = daemon()
    d.wait_log(BANNER)
    Phone(d, phone_id="PIXEL-7-0042").dial().set_up()
    assert sim.work("wifi_restore").read_text() == "0"
    since = Since(sim)
    # Within the grace after the bring-up, so that the next phone restarts the hotspot
    # before the supervisor looks at it.
    hotspot.kill_process(sim, "hostapd")
    hotspot.set_client_wifi(sim, True)  # the owner
    Phone(d, phone_id="PIXEL-8-0007").dial().set_up()

    assert "AP up: ssid=HondaAA-C37E ch149 bssid=02:1A:11:F0:C3:7E" in since.log()
    assert sim.work("wifi_restore").read_text() == "1"
    assert beside_in_its_user_namespace(d, "car-off").returncode == 0
    since.wait(d, "$ svc wifi enable -> 0")
    assert hotspot.client_wifi(sim) == ("1", "running")
