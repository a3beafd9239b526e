"""Wired wins, as a serving daemon's USB watch shows it on the simulated head unit: a
phone plugged in during a wireless session takes the hotspot down; one unplugged for
3 s makes the phones that waited meanwhile dial again. The grace itself (a phone back
within 3 s) is tested on the watch's step function."""

import os
import stat
import time

import pytest

from kelpsim import eventually, hotspot
from kelpsim.androidauto import USB_DEVICES, AndroidAuto
from kelpsim.phone import BANNER, Phone, quick_head_unit
from kelpsim.scenes import (ADOPTED, CHECK, STATUS, WPA, Since, hold_channel, hung_up,
                            leave_hotspot_up, serving, trigger, trigger_logged)

WIRED_HOLD = "phone is connected over USB; wired wins, ignoring wireless request"
UNPLUGGED = "phone unplugged from USB"
NO_CHANNEL = "reconnect asked but no phone channel is open; waiting for the phone to dial"
PLUGGED = "phone attached over USB; taking the AP down so wired takes over"


def watch_looks(sim):
    """Waits until the USB devices are listed again: by the watch's next poll, the only
    reader while the hotspot is down. The folder's access time, set to 0 here, moves at
    the next listing (relatime updates a time older than a day)."""
    devices = sim.file(USB_DEVICES)
    if os.statvfs(devices).f_flag & (os.ST_NOATIME | os.ST_NODIRATIME):
        time.sleep(1)  # no access time to watch: a second is several polls
        return
    os.utime(devices, ns=(0, os.stat(devices).st_mtime_ns))
    eventually(lambda: os.stat(devices).st_atime_ns > 0, "the USB watch's next poll",
               explain=lambda: "is the folder's file system mounted noatime?")


def test_phone_plugged_in_during_a_wireless_session_takes_the_hotspot_down(sim, daemon):
    leave_hotspot_up(sim)
    aa = AndroidAuto(sim)
    since = Since(sim)
    d = daemon()
    since.wait(d, ADOPTED)

    aa.plug_phone()
    since.wait(d, "$ svc wifi enable -> 0")

    assert since.log()[2:] == [
        "phone plugged in during a wireless session; ending the wireless session inside"
        " Android Auto",
        trigger_logged(sim),
        PLUGGED,
        "AP down, restoring client Wi-Fi", "$ svc wifi enable -> 0"]
    # The supervisor's probes may fall in between; everything else is the watch's.
    assert [c for c in since.calls() if c not in (STATUS, WPA)] == [
        "busybox pidof hostapd", CHECK, CHECK, trigger(sim), CHECK,
        "busybox killall hostapd dnsmasq",
        "ip addr flush dev wlan0", "ip link set wlan0 down", "svc wifi enable"]
    assert not aa.connected()
    assert hotspot.process_pid(sim, "hostapd") is None


def test_unplugging_hangs_up_only_the_channels_opened_before_the_removal(sim, daemon):
    aa = AndroidAuto(sim)
    aa.plug_phone()  # attached when the daemon starts: handled as if plugged in
    since = Since(sim)
    d = daemon()
    waited = hold_channel(d)
    since.wait(d, WIRED_HOLD)

    aa.unplug_phone()
    watch_looks(sim)  # it notes the removal
    dialled_after = hold_channel(d)  # inside the 3 s of grace, or after them: both stay
    since.wait(d, "back to wireless after USB; hanging up 1 phone channel(s) so the phone"
                  " re-dials")

    log = since.log()
    assert log[log.index(UNPLUGGED) + 1].startswith("back to wireless after USB; hanging up 1 ")
    assert hung_up(waited)
    # The later phone's session goes on as any other: its own refusal ends it.
    since.wait(d, "no VersionResponse in 3 s, continuing")
    assert hung_up(dialled_after)


def test_plug_in_while_down_is_silent_and_an_unplug_without_channels_logs_one_line(sim, daemon):
    aa = AndroidAuto(sim)
    d = serving(daemon())
    since = Since(sim)

    aa.plug_phone()
    watch_looks(sim)  # it sees the phone
    aa.unplug_phone()
    since.wait(d, UNPLUGGED)
    # A request through the control port afterwards: nothing of the watch's can follow.
    d.run(["reconnect"])
    since.wait(d, NO_CHANNEL)

    assert since.log() == [UNPLUGGED, NO_CHANNEL]


@pytest.mark.parametrize("replug", [False, True], ids=["plugged", "replugged"])
def test_a_channel_held_while_the_phone_was_on_usb_is_hung_up_when_the_watch_missed_it(
        sim, daemon, replug):
    """A phone on USB for less than one of the watch's polls (a loose cable, or one pulled
    and pushed back): a channel that dialled meanwhile was held as wired, so the removal
    hangs it up too, though the watch itself never saw the phone (or saw it already gone
    and still counts from then)."""
    aa = AndroidAuto(sim)
    if replug:
        aa.plug_phone()
    d = serving(daemon())
    since = Since(sim)
    if replug:
        aa.unplug_phone()
    watch_looks(sim)  # a poll just passed: the next one is 150 ms away
    aa.plug_phone()
    held = hold_channel(d)
    since.wait(d, WIRED_HOLD)
    aa.unplug_phone()

    since.wait(d, "back to wireless after USB; hanging up 1 phone channel(s) so the phone"
                  " re-dials")
    assert hung_up(held)


@pytest.mark.parametrize("phone_on_usb", [False, True], ids=["no phone on usb", "phone on usb"])
def test_a_fifo_in_place_of_a_vendor_id_holds_up_no_scan(sim, daemon, kelpd, phone_on_usb):
    """Every caller of the USB test shares one scan: a FIFO at a hub's idVendor, opened
    as a file, would stop the watch at its first poll and every phone and command after
    it. It is passed over instead, and the phone beside it still decides."""
    quick_head_unit(sim)
    aa = AndroidAuto(sim)
    fifo = sim.file(f"{USB_DEVICES}/1-1/idVendor")
    fifo.unlink()
    os.mkfifo(fifo, 0o644)
    if phone_on_usb:
        aa.plug_phone()
    d = daemon()
    d.wait_log(BANNER)
    since = Since(sim)

    phone = Phone(d, phone_id="PIXEL-7-0042").dial()
    if phone_on_usb:
        since.wait(d, WIRED_HOLD)
    else:
        phone.set_up()
    status = kelpd("status")
    assert f"aa_wired={str(phone_on_usb).lower()}\n" in status.stdout.decode()

    # The watch goes on polling past the FIFO: it sees the phone come or go.
    if phone_on_usb:
        aa.unplug_phone()
        since.wait(d, UNPLUGGED)
        assert hung_up(phone.sock)
    else:
        aa.plug_phone()
        since.wait(d, PLUGGED)
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode), "left for whoever made it"
