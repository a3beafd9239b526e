"""Phones that dial while Android Auto already holds a phone's TCP session over our
hotspot: the projecting phone (or any, when none is known) is told again where to go
without touching the radio or Android Auto; another phone is kept waiting."""

import pytest

from kelpsim import hotspot
from kelpsim.phone import Phone, assert_in_order

NO_VERSION = "no VersionResponse in 3 s, continuing"


def rehandshake_line(phone):
    return ("Android Auto TCP 5288 already ESTABLISHED; re-handshaking without touching Wi-Fi "
            f"({phone.peer})")


def radio_or_trigger(calls):
    return [c for c in calls if c.startswith(("hostapd -B", "svc ", "am ", "busybox killall"))]


def project(d, phone_id, report=None):
    """A phone served from scratch that joins and connects to Android Auto, then sends
    `report` (a function of the phone), by default the ConnectStatus of success."""
    phone = Phone(d, phone_id=phone_id).dial()
    if phone_id is None:
        phone.expect("VersionRequest")
        d.wait_log(NO_VERSION)
        phone.request_info()
        phone.expect("StartRequest")
        phone.expect("InfoResponse")
    else:
        phone.set_up()
    phone.join()
    (report or (lambda p: p.report_connected(0)))(phone)
    phone.ping()  # the report has been read once this is answered
    return phone


def test_projecting_phone_is_served_again_and_another_phone_waits(sim, kelpd_serve):
    first = project(kelpd_serve, "PIXEL-7-0042")
    sim.clear_calls()
    mark = len(sim.log_messages())

    other = Phone(kelpd_serve, phone_id="GALAXY-9999").dial()
    info = other.expect("VersionRequest")
    other.answer_version()
    other.request_info()
    kelpd_serve.wait_log("another phone (\u20269999) while \u20260042 is projecting; leaving it "
                         f"waiting ({other.peer})")
    other.ping()  # the first frame after the VersionRequest: it got nothing else

    again = Phone(kelpd_serve, phone_id="PIXEL-7-0042").dial()
    assert again.set_up() == first.info_response
    assert again.start_request == first.start_request
    again.ping()

    other.hang_up()
    kelpd_serve.wait_log(f"secondary session end ({other.peer})")
    log = sim.log_messages()[mark:]
    assert_in_order(log, [rehandshake_line(other), "-> VersionRequest (4) 99 bytes",
                          "<- VersionResponse 1.7 status=Some(0) phone=\u20269999"])
    assert_in_order(log, [rehandshake_line(again), "<- VersionResponse 1.7 status=Some(0) "
                          "phone=\u20260042", "-> StartRequest (1) 19 bytes", "<- InfoRequest",
                          "-> InfoResponse (3) 55 bytes"])
    assert not [m for m in log if m.startswith(("AP up", "cannot serve"))]
    assert radio_or_trigger(sim.calls()) == []
    assert info.vehicle.car_make == "Honda"


@pytest.mark.parametrize("phone_id, report, remembered", [
    ("PIXEL-7-0042", lambda p: p.report_connected(0), True),
    ("PIXEL-7-0042", lambda p: p.report_connected(1, hint="timeout"), False),
    ("PIXEL-7-0042", lambda p: p.report_started(0), False),
    (None, lambda p: p.report_connected(0), False),
], ids=["connected", "connect failed", "start response", "silent phone connected"])
def test_only_a_successful_connect_status_with_a_phone_id_is_remembered(
        sim, kelpd_serve, phone_id, report, remembered):
    project(kelpd_serve, phone_id, report)

    other = Phone(kelpd_serve, phone_id="GALAXY-9999").dial()
    other.expect("VersionRequest")
    other.answer_version()
    other.request_info()
    if remembered:
        kelpd_serve.wait_log(lambda m: m.startswith("another phone (\u20269999) while"))
        other.ping()
    else:  # nobody known to project: any phone is served again
        other.expect("StartRequest")
        other.expect("InfoResponse")
    assert rehandshake_line(other) in sim.log_messages()


def test_hang_up_makes_the_phone_redial_and_forgets_the_projecting_phone(sim, kelpd_serve):
    first = project(kelpd_serve, "PIXEL-7-0042")

    # The owner's Wi-Fi pause ends (client Wi-Fi is off): the supervisor hangs up.
    sim.work("wifi_chosen").write_text("1")
    first.expect_closed()
    kelpd_serve.wait_log(f"session end ({first.peer})")

    other = Phone(kelpd_serve, phone_id="GALAXY-9999").dial()
    other.set_up()
    assert_in_order(sim.log_messages(), [
        "Wi-Fi turned off; hanging up 1 phone channel(s) so the phone re-dials",
        f"session end ({first.peer})", rehandshake_line(other), "-> StartRequest (1) 19 bytes"])


def test_a_phone_served_again_gets_an_address_from_a_dhcp_server_that_had_died(
        sim, kelpd_serve):
    project(kelpd_serve, "PIXEL-7-0042")
    hotspot.kill_process(sim, "dnsmasq")
    sim.clear_calls()

    again = Phone(kelpd_serve, phone_id="PIXEL-7-0042").dial()
    again.set_up()
    again.join()

    assert [c for c in sim.calls() if c.startswith("dnsmasq ")] != []
    assert radio_or_trigger(sim.calls()) == []
