"""The simulated head unit's Android Auto application, and the patch state kelpd reads
from it. kelpd's own decisions around it are tested in src/androidauto."""

import os
import subprocess
import sys

import pytest

from kelpsim import BOUND, eventually
from kelpsim.androidauto import LOGOUT_PID, MAIN_PID, USB_DEVICES, AndroidAuto
from kelpsim.phone import BANNER

HEAD_UNIT_PATH = ("/sbin", "/vendor/bin", "/system/sbin", "/system/bin", "/system/xbin")


def head_unit_shell(sim, command):
    """Runs `command` as kelpd's shell runner does: the head unit's sh and PATH, output
    through pipes that must close before this returns."""
    env = dict(os.environ, KELPD_ROOT=str(sim.path),
               PATH=":".join(str(sim.file(d)) for d in HEAD_UNIT_PATH))
    return subprocess.run([str(sim.file("/system/bin/sh")), "-c", command], env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=BOUND)



def trigger(sim, component_package=None):
    """The TCP mode trigger as kelpd sends it, from the build's settings."""
    s = sim.settings
    return (f"{s['start_service_word']} -n {component_package or s['aa_package']}"
            f"/.AndroidAutoService -a {s['aa_package']}.ui.{s['action_suffix']}")


@pytest.mark.parametrize("family, table", [(6, "/proc/net/tcp6"), (4, "/proc/net/tcp")])
def test_trigger_makes_the_app_listen_later(sim, family, table):
    aa = AndroidAuto(sim)
    aa.answer_trigger(listen_after=1.5, family=family)

    result = head_unit_shell(sim, trigger(sim))

    package, suffix = sim.settings["aa_package"], sim.settings["action_suffix"]
    assert result.returncode == 0
    assert result.stdout == (f"Starting service: Intent {{ act={package}.ui.{suffix} "
                             f"cmp={package}/.AndroidAutoService }}\n")
    assert not aa.listening(), "the shell waited for the app's delayed answer"
    eventually(aa.listening, what="listening on 5288")
    assert ":14A8 " in sim.read(table)
    assert sim.calls() == [trigger(sim)]


def test_trigger_ends_the_phone_connection_and_keeps_listening(sim):
    aa = AndroidAuto(sim)
    aa.listen()
    aa.connect_phone(family=4)
    aa.connect_phone(ip="192.168.43.11", state="02")
    aa.answer_trigger(end_after=0.3)

    head_unit_shell(sim, trigger(sim))

    eventually(lambda: not aa.connected(), what="phone connections ended")
    assert aa.listening()
    assert sim.read("/proc/net/tcp6").count(" 0A ") == 1


def test_trigger_for_another_component_is_refused(sim):
    result = head_unit_shell(sim, trigger(sim, component_package="com.example.other"))
    assert result.stdout == "Error: Not found; no service started.\n"


def test_processes_carry_the_groups_line(sim):
    aa = AndroidAuto(sim)
    package = sim.settings["aa_package"]

    assert sim.file(f"/proc/{MAIN_PID}/cmdline").read_bytes() == package.encode() + b"\0"
    assert sim.file(f"/proc/{LOGOUT_PID}/cmdline").read_bytes() == (
        package.encode() + b":logoutprocess\0")
    assert "\nGroups:\t1003 3003 \n" in sim.read(f"/proc/{MAIN_PID}/status")
    pidof = head_unit_shell(sim, f"busybox pidof {package} {package}:logoutprocess")
    assert pidof.stdout == f"{MAIN_PID} {LOGOUT_PID}\n"

    aa.run(groups="1003")
    assert "\nGroups:\t1003 \n" in sim.read(f"/proc/{MAIN_PID}/status")


def test_usb_phone_is_a_device_with_the_phone_vendor_id(sim):
    aa = AndroidAuto(sim)
    devices = sim.file("/sys/bus/usb/devices")
    hubs = sorted(p.name for p in devices.iterdir())

    aa.plug_phone()
    assert (devices / "1-1.2/idVendor").read_text() == "18d1\n"
    assert not (devices / "1-1.2:1.0/idVendor").exists()

    aa.unplug_phone()
    assert sorted(p.name for p in devices.iterdir()) == hubs


# Says it is ready, then lists the USB devices and reads every idVendor, as kelpd's scan
# does, until the stop file exists; prints each vendor id it read that was not a whole one.
VENDOR_READER = """
import os, re, sys
devices, stop, odd = sys.argv[1], sys.argv[2], set()
print("reading", flush=True)
while not os.path.exists(stop):
    for entry in os.listdir(devices):
        try:
            with open(os.path.join(devices, entry, "idVendor")) as f:
                text = f.read()
        except OSError:
            continue
        if not re.fullmatch("[0-9a-f]{4}\\n", text):
            odd.add(repr(text))
print(" ".join(sorted(odd)))
"""


def test_a_plugged_phone_appears_with_its_whole_vendor_id(sim, tmp_path):
    """A scan that runs while phones come and go never reads a vendor id half written:
    kelpd remembers what it read of a device, and the kernel never shows one so."""
    aa = AndroidAuto(sim)
    stop = tmp_path / "stop"
    reader = subprocess.Popen([sys.executable, "-c", VENDOR_READER,
                               str(sim.file(USB_DEVICES)), str(stop)],
                              stdout=subprocess.PIPE, text=True)
    try:
        reader.stdout.readline()
        for _ in range(500):
            aa.plug_phone()
            aa.unplug_phone()
    finally:
        stop.touch()
        odd = reader.communicate(timeout=BOUND)[0].strip()
    assert not odd, f"a scan read the vendor ids {odd}"


def test_banner_shows_a_patched_application(sim, daemon):
    AndroidAuto(sim).set_patched(True)
    daemon().wait_log(BANNER)
