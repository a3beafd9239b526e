"""kelpd's setup-channel codec against an independent peer: the protobuf runtime with
messages written from the tables (sim/kelpsim/wire.proto). The peer decodes what kelpd
builds, kelpd reads what the peer encodes, and frames make the round trip through kelpd's
frame reader and send_frame."""

import os
import socket
import subprocess

import pytest

from kelpsim import BOUND, wire
from kelpsim.build import helper_program

pb = wire.pb


PROBE = helper_program("proto/wire_probe")


def probe(*args, stdin=b""):
    result = subprocess.run([PROBE, *args], input=stdin, capture_output=True, timeout=BOUND)
    assert result.returncode == 0, result.stderr.decode()
    return result.stdout


def test_peer_decodes_version_request():
    payload = probe("build", "version_request")
    m = pb.VersionRequest.FromString(payload)

    assert (m.value_1, m.value_2, m.value_3) == (4, 2, 0)
    assert list(m.frequencies_mhz) == [5745]
    v = m.vehicle
    assert (v.car_make, v.car_model, v.car_year, v.car_id) == ("Honda", "Civic Si", "2020", "civic-si")
    assert (v.unit_maker, v.unit_model, v.unit_build, v.unit_version) == (
        "Mitsubishi Electric", "Display Audio MY16ADA", "1", "0.1.0")
    # Every field present, in field order: protobuf writes back exactly the same bytes.
    assert m.SerializeToString() == payload
    assert len(payload) == 99


def test_peer_decodes_start_request():
    payload = probe("build", "start_request")
    m = pb.StartRequest.FromString(payload)
    assert (m.ip, m.port, m.value_3) == ("192.168.43.1", 5288, 0)
    assert m.SerializeToString() == payload


@pytest.mark.parametrize("ssid, key, bssid", [
    ("HondaAA-1A2B", "k3y-0f-sixteen!!", "02:1A:11:F0:33:C4"),
    ("HondaAA-1A2B", "k3y-0f-sixteen!!", ""),
    ("HondaAA-\u00e9\u00e9", "k" * 63, "02:1A:11:F0:33:C4"),
    ("s" * 300, "k" * 200, "b" * 128),  # lengths that take two varint bytes
], ids=["usual", "no bssid", "utf-8 and longest passphrase", "long texts"])
def test_peer_decodes_info_response(ssid, key, bssid):
    payload = probe("build", "info_response", ssid, key, bssid)
    m = pb.InfoResponse.FromString(payload)
    assert (m.ssid, m.key, m.bssid, m.value_4, m.value_5) == (ssid, key, bssid, 8, 0)
    assert m.HasField("bssid")
    assert m.SerializeToString() == payload


def lines(text):
    return text.decode().splitlines()


@pytest.mark.parametrize("message, expected", [
    (pb.VersionResponse(major=1, minor=7, phone_id="ABCDEFGH123", status=0),
     ['major=1', 'minor=7', 'phone_id=Some("ABCDEFGH123")', 'status=Some(0)']),
    (pb.VersionResponse(phone_id="ABCDEFGH123"),
     ['major=-1', 'minor=-1', 'phone_id=Some("ABCDEFGH123")', 'status=None']),
    (pb.VersionResponse(major=-2, minor=2147483647, status=-1),
     ['major=-2', 'minor=2147483647', 'phone_id=None', 'status=Some(-1)']),
    (pb.VersionResponse(phone_id='a"b\\c\nd\u202e\u00e9'),
     ['major=-1', 'minor=-1', r'phone_id=Some("a\"b\\c\nd\u{202e}' + '\u00e9")', 'status=None']),
], ids=["all", "only phone id", "negative", "escaped"])
def test_kelpd_reads_peer_version_response(message, expected):
    assert lines(probe("read", "version_response", stdin=message.SerializeToString())) == expected


@pytest.mark.parametrize("name, message, expected", [
    ("connect_status", pb.ConnectStatus(status=0, hint="projecting"),
     ['status=Some(0)', 'ip=None', 'hint=Some("projecting")']),
    ("connect_status", pb.ConnectStatus(status=-5),
     ['status=Some(-5)', 'ip=None', 'hint=None']),
    ("start_response", pb.StartResponse(ip="192.168.43.23", text_2="x", status=0),
     ['status=Some(0)', 'ip=Some("192.168.43.23")', 'hint=None']),
    ("start_response", pb.StartResponse(text_2="x"),
     ['status=None', 'ip=None', 'hint=None']),
], ids=["connected", "failed", "started", "nothing read"])
def test_kelpd_reads_peer_status_reports(name, message, expected):
    assert lines(probe("read", name, stdin=message.SerializeToString())) == expected


def test_frames_round_trip_through_frame_reader_and_send_frame(tmp_path):
    ours, phone = socket.socketpair()
    with ours:
        proc = subprocess.Popen([PROBE, "echo"], stdin=ours, stderr=subprocess.PIPE,
                                env=dict(os.environ, KELPD_ROOT=str(tmp_path)))
    stream = wire.FrameStream(phone)
    version = pb.VersionResponse(major=1, minor=7, phone_id="ABCDEFGH123")
    frames = [
        (5, version.SerializeToString()),
        (8, b"\x08\x2a"),
        (9, b""),
        (258, b"\x00\xff"),
        (3, bytes(range(256)) * 255 + b"\x01" * 255),  # the largest payload, 65535 bytes
    ]
    try:
        stream.send(version)
        for msg_id, payload in frames[1:]:
            stream.send(msg_id, payload)
        received = [stream.read_frame() for _ in frames]
        # One frame in single bytes: the reader must put it together.
        for byte in wire.encode_frame(6, b"\x08\x00"):
            phone.sendall(bytes([byte]))
        received.append(stream.read_frame())
        assert wire.decode(*received[0]) == version
        assert received == frames + [(6, b"\x08\x00")]
    finally:
        phone.close()
    assert proc.wait(timeout=BOUND) == 0, "the echo did not end when the phone hung up"
    logged = [line.split("Z ", 1)[1] for line in proc.stderr.read().decode().splitlines()]
    assert logged == ["-> VersionResponse (5) 17 bytes", "-> PingRequest (8) 2 bytes",
                      "-> ? (258) 2 bytes", "-> InfoResponse (3) 65535 bytes",
                      "-> ConnectStatus (6) 2 bytes"]
