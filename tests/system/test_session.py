"""One phone's wireless-setup channel from dialling to hanging up, against kelpd serve on
the simulated head unit: the version exchange and its deadline, the announcement, serving
and the log lines of each step."""

import time

import pytest

from kelpsim import wire
from kelpsim.androidauto import AndroidAuto
from kelpsim.phone import SERVING, Phone, assert_in_order

SSID, BSSID = "HondaAA-C37E", "02:1A:11:F0:C3:7E"
NO_VERSION = "no VersionResponse in 3 s, continuing"
PING, PONG = wire.IDS["PingRequest"], wire.IDS["PingResponse"]


def test_phone_is_served_and_projects_until_it_hangs_up(sim, kelpd_serve):
    phone = Phone(kelpd_serve, phone_id="PIXEL-7-0042").dial()

    info = phone.set_up()
    phone.project()
    phone.ping(b"")
    phone.ping(b"\x00" * 300)
    peer = phone.peer
    phone.hang_up()
    kelpd_serve.wait_log(f"session end ({peer})")

    start = phone.start_request
    assert (start.ip, start.port, start.value_3) == ("192.168.43.1", 5288, 0)
    assert (info.ssid, info.key, info.bssid, info.value_4, info.value_5) == (
        SSID, sim.work("ap.key").read_text(), BSSID, 8, 0)
    assert AndroidAuto(sim).connected()
    log = sim.log_messages()
    assert_in_order(log, [
        f"session start from shim {peer}",
        "-> VersionRequest (4) 99 bytes",
        "<- VersionResponse 1.7 status=Some(0) phone=\u20260042",
        f"AP up: ssid={SSID} ch149 bssid={BSSID}",
        "AP ENABLED on 5745 MHz",
        "Android Auto listening on TCP 5288",
        "-> StartRequest (1) 19 bytes",
        "<- InfoRequest",
        "-> InfoResponse (3) 55 bytes",
        "<- ConnectStatus status=Some(0) ip=None hint=None",
        f"session end ({peer})",
    ])
    assert not [m for m in log if "PingResponse" in m or "PingRequest" in m]


def test_early_info_request_ends_the_exchange_and_is_answered_after_start(sim, kelpd_serve):
    phone = Phone(kelpd_serve, phone_id="PIXEL-7-0042").dial()
    phone.expect("VersionRequest")

    phone.request_info()
    phone.expect("StartRequest")
    phone.expect("InfoResponse")
    phone.answer_version()  # too late to count: only logged
    phone.ping()

    log = sim.log_messages()
    assert "-> InfoResponse (3) 55 bytes" in log
    assert "<- InfoRequest" not in log
    assert NO_VERSION not in log
    assert not [m for m in log if m.startswith("<- VersionResponse 1.7")]
    assert "<- VersionResponse (5) 20 bytes" in log


def test_silent_phone_is_served_after_three_seconds(sim, kelpd_serve):
    phone = Phone(kelpd_serve).dial()
    phone.expect("VersionRequest")

    kelpd_serve.wait_log(NO_VERSION)
    phone.expect("StartRequest")
    phone.request_info()  # not asked before: nothing comes without it
    phone.expect("InfoResponse")
    kelpd_serve.wait_log("<- InfoRequest")


def test_pings_during_the_version_exchange_are_answered_and_do_not_move_the_deadline(
        sim, kelpd_serve):
    phone = Phone(kelpd_serve).dial()
    phone.expect("VersionRequest")

    started = False
    # Pings every 0.4 s for up to 8 s: a deadline that moved with each ping never passes.
    for n in range(20):
        phone.stream.send(PING, bytes([n]))
        frame = phone.stream.read_frame()
        if frame[0] == wire.IDS["StartRequest"]:  # the deadline passed just before this ping
            started, frame = True, phone.stream.read_frame()
        assert frame == (PONG, bytes([n]))
        if started or NO_VERSION in sim.log_messages():
            break
        time.sleep(0.4)

    assert NO_VERSION in sim.log_messages(), f"still waiting for a version after {n + 1} pings"
    if not started:
        phone.expect("StartRequest")
    assert not [m for m in sim.log_messages() if "before version" in m]


@pytest.mark.parametrize("payload, line", [
    (wire.pb.VersionResponse(phone_id="ABCDEFGH123"), "-1.-1 status=None phone=\u2026H123"),
    (wire.pb.VersionResponse(major=1, minor=7, status=0, phone_id="PIXEL-0042"),
     "1.7 status=Some(0) phone=\u20260042"),
    (wire.pb.VersionResponse(major=2, status=-1, phone_id="AB"),
     "2.-1 status=Some(-1) phone=\u2026AB"),
    (wire.pb.VersionResponse(), "-1.-1 status=None phone=\u2026?"),
    (wire.pb.VersionResponse(phone_id="t\u00e9l\u00e9phone-\u00fc"),
     "-1.-1 status=None phone=\u2026ne-\u00fc"),
    (b"\x1a\x02\xc3\x28", "-1.-1 status=None phone=\u2026?"),  # id not UTF-8: none
    (wire.pb.VersionResponse(phone_id="x\nkelpd 1.1.6 serving"),
     "-1.-1 status=None phone=\u2026ving"),
    (wire.pb.VersionResponse(phone_id="12\n34"), "-1.-1 status=None phone=\u20262\\n34"),
], ids=["only id", "all fields", "negative status", "empty", "characters not bytes",
        "invalid utf-8", "line feed cut off", "line feed escaped"])
def test_version_response_log_line(sim, daemon, payload, line):
    d = daemon()  # unpatched: the phone is refused right after the line
    d.wait_log(lambda m: m.startswith(SERVING))
    phone = Phone(d).dial()
    phone.expect("VersionRequest")

    raw = payload if isinstance(payload, bytes) else payload.SerializeToString()
    phone.stream.send(wire.IDS["VersionResponse"], raw)
    phone.expect_closed()

    log = sim.log_messages()
    assert f"<- VersionResponse {line}" in log
    assert log[-1].startswith("cannot serve phone: "), "one line per message, nothing forged"


def test_unexpected_messages_are_logged_and_ignored(sim, kelpd_serve):
    phone = Phone(kelpd_serve, phone_id="PIXEL-7-0042").dial()
    phone.expect("VersionRequest")
    phone.report_connected(0)
    phone.stream.send(300, b"abc")
    phone.answer_version()
    phone.expect("StartRequest")

    phone.stream.send(wire.IDS["ConnectionRejection"], b"\x08\x01\x10")
    phone.stream.send(0)
    phone.stream.send(65535, b"\xff" * 7)
    phone.report_started(status=0)
    phone.report_connected(status=1, hint='no "route"')
    phone.ping()

    assert_in_order(sim.log_messages(), [
        "<- ConnectStatus (6) before version",
        "<- ? (300) before version",
        "<- VersionResponse 1.7 status=Some(0) phone=\u20260042",
        "-> StartRequest (1) 19 bytes",
        "<- ConnectionRejection (10) 3 bytes",
        "<- ? (0) 0 bytes",
        "<- ? (65535) 7 bytes",
        '<- StartResponse status=Some(0) ip=Some("192.168.43.10") hint=None',
        '<- ConnectStatus status=Some(1) ip=None hint=Some("no \\"route\\"")',
    ])


def test_phone_gone_at_each_step(sim, kelpd_serve):
    during_exchange = Phone(kelpd_serve).dial()
    during_exchange.expect("VersionRequest")
    during_exchange.hang_up()
    kelpd_serve.wait_log("phone hung up during version exchange")

    before_start = Phone(kelpd_serve).dial()
    before_start.expect("VersionRequest")
    before_start.answer_version()
    before_start.reset()  # gone for good while the hotspot comes up
    kelpd_serve.wait_log("phone gone before StartRequest")
    assert not [m for m in sim.log_messages() if m.startswith("session end")]
