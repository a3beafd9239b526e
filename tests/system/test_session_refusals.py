"""Phones that cannot be served now: held while a phone is on USB, or refused with the
reason in the log and their channel closed so that they dial again later."""

import pytest

from kelpsim import BOUND, hotspot
from kelpsim.androidauto import AndroidAuto
from kelpsim.phone import Phone
from kelpsim.root import BOOT_ID

W = "/data/local/tmp/kelp"
NOT_PATCHED = ("Android Auto on this head unit is not patched for wireless use; install the "
               "patches (kelpd patches, or a patch USB stick) and try again")


@pytest.fixture
def aa(sim):
    return AndroidAuto(sim)


def hotspot_lines(log):
    return [m for m in log if m.startswith(("AP up", "AP down"))]


def test_phone_on_usb_at_the_start_is_held_without_a_version_request(sim, aa, kelpd_serve):
    aa.plug_phone()
    phone = Phone(kelpd_serve, phone_id="PIXEL-7-0042").dial()

    phone.ping()  # the first frame it gets: no VersionRequest came before
    phone.answer_version()
    phone.request_info()
    phone.ping(b"")

    assert sim.log_messages()[1:] == [
        f"session start from shim {phone.peer}",
        f"phone connection {phone.peer} from uid 0",
        "phone is connected over USB; wired wins, ignoring wireless request"]
    phone.hang_up()
    Phone(kelpd_serve).dial().ping()  # held as well


def plug_phone(sim, aa):
    aa.plug_phone()


def pause_wifi(sim, aa):
    hotspot.set_client_wifi(sim, True)  # the owner's Wi-Fi is on: the pause holds
    sim.work("wifi_chosen").write_text("1")


def unpatch(sim, aa):
    aa.set_patched(False)


def withhold_network(sim, aa):
    aa.run(groups="1003")
    sim.write(f"{W}/needs_restart", "a much longer boot id of an earlier boot", mode=0o600)


def withhold_network_and_block_the_marker(sim, aa):
    aa.run(groups="1003")
    sim.work("needs_restart").mkdir(mode=0o700)


@pytest.mark.parametrize("make_unservable, reason", [
    (plug_phone, "phone is connected over USB; wired wins, leaving Wi-Fi alone"),
    (pause_wifi, "owner turned Wi-Fi on; leaving it alone until they turn it off"),
    (unpatch, NOT_PATCHED),
    (withhold_network, "Android Auto has no network permission yet; the radio needs a restart"),
    (withhold_network_and_block_the_marker,
     "Android Auto has no network permission yet; the radio needs a restart"),
], ids=["usb phone", "wifi pause", "not patched", "no network permission",
        "needs_restart not writable"])
def test_refusal_closes_the_channel_and_leaves_the_radio_alone(
        sim, aa, kelpd_serve, make_unservable, reason):
    phone = Phone(kelpd_serve, phone_id="PIXEL-7-0042").dial()
    phone.expect("VersionRequest")
    make_unservable(sim, aa)  # after the channel opened: only the decision sees it

    phone.answer_version()
    phone.request_info()
    phone.expect_closed()

    log = sim.log_messages()
    assert log[-1] == f"cannot serve phone: {reason}"
    assert hotspot_lines(log) == []
    marker = sim.work("needs_restart")
    if make_unservable is withhold_network:
        assert marker.read_text() == BOOT_ID
        assert marker.stat().st_mode & 0o777 == 0o644
    elif make_unservable is withhold_network_and_block_the_marker:
        assert marker.stat().st_mode & 0o777 == 0o700, "chmod ran after the failed write"
    else:
        assert not marker.exists()


def test_failed_bring_up_is_torn_down_before_the_refusal(sim, kelpd_serve):
    sim.work("hostapd.conf").mkdir()  # hostapd's configuration cannot be written
    phone = Phone(kelpd_serve, phone_id="PIXEL-7-0042").dial()
    phone.expect("VersionRequest")
    phone.answer_version()
    phone.expect_closed()

    log = sim.log_messages()
    error = "write hostapd.conf: Is a directory"
    assert log[log.index(f"40 MHz AP failed ({error}); retrying at 20 MHz"):] == [
        f"40 MHz AP failed ({error}); retrying at 20 MHz",
        "AP down, restoring client Wi-Fi",
        "head unit Wi-Fi was off before the hotspot; leaving it off",
        f"cannot serve phone: {error}",
    ]
    assert hotspot.addresses(sim) == []


def test_android_auto_that_never_listens_is_refused_with_the_hotspot_left_up(
        sim, aa, kelpd_serve):
    aa.answer_trigger(listen_after=None)
    phone = Phone(kelpd_serve, phone_id="PIXEL-7-0042").dial()
    phone.expect("VersionRequest")
    phone.answer_version()
    phone.expect_closed(timeout=30 + BOUND)  # the trigger gets 30 s

    log = sim.log_messages()
    assert log[-1] == "cannot serve phone: Android Auto did not open TCP 5288"
    assert "AP ENABLED on 5745 MHz" in log and "AP down, restoring client Wi-Fi" not in log
    assert hotspot.process_pid(sim, "hostapd") is not None


def test_spoilt_passphrase_file_leaves_the_running_hotspot_to_serve_a_second_phone(
        sim, kelpd_serve):
    first = Phone(kelpd_serve, phone_id="PIXEL-7-0042").dial()
    info = first.set_up()
    sim.work("ap.key").write_text("goodpass\nwpa=0\n")  # edited by hand meanwhile

    second = Phone(kelpd_serve, phone_id="GALAXY-S9-7777").dial()
    assert second.set_up() == info, "the network the hotspot runs"
    second.join()

    log = sim.log_messages()
    assert [m.split(":")[0] for m in log
            if m.startswith(("cannot serve", "AP down", "AP up: "))] == ["AP up"]
    assert sim.work("ap.key").read_text() == "goodpass\nwpa=0\n", "left for its owner"
    assert hotspot.process_pid(sim, "hostapd") is not None
    first.ping()  # still served
