"""The store endpoint over TLS, from outside: what each kind of request gets, that bad
ones cost nothing lasting, the time limit of a request, TLS versions and the reload of
the certificate, and a database the server cannot use."""

import json
import shutil
import signal
import socket
import ssl
import time

import pytest

from kelpsim import BOUND, eventually
from kelpsim.fleet_store import read_reply, request_bytes
from kelpsim.store import patch_set

ENDPOINT = "/v1/patches"
JSON = [("Content-Type", "application/json; charset=utf-8")]


def error_of(body):
    return json.loads(body)["error"]


@pytest.mark.parametrize("data, status, error", [
    (request_bytes("GET", ENDPOINT, None), 405, "the store endpoint takes POST only"),
    (request_bytes("PUT", ENDPOINT, b'{"unit":"HU-1"}'), 405, "the store endpoint takes POST only"),
    (request_bytes("POST", "/v1/patches/", b'{"unit":"HU-1"}'), 404, "no such endpoint"),
    (request_bytes("POST", "/", b'{"unit":"HU-1"}'), 404, "no such endpoint"),
    (request_bytes("POST", ENDPOINT, b'{"unit":'), 400, "the body is not JSON"),
    (request_bytes("POST", ENDPOINT, b'{"unit":"\xff"}'), 400, "the body is not JSON"),
    (request_bytes("POST", ENDPOINT, b'["HU-1"]'), 400, "the body is not a JSON object"),
    (request_bytes("POST", ENDPOINT, b'{"unit":7}'), 400, 'the body has no "unit" string'),
    (request_bytes("POST", ENDPOINT, b'{}'), 400, 'the body has no "unit" string'),
    (request_bytes("POST", ENDPOINT, b'{"unit":""}'), 400, "empty unit identifier"),
    (request_bytes("POST", ENDPOINT, b'{"unit":"HU\\u0000-1"}'), 400,
     "unit identifier holds a control character"),
    (request_bytes("POST", ENDPOINT, b'{"unit":"%s"}' % (b"x" * 257)), 400,
     "unit identifier longer than 256 bytes"),
    (request_bytes("POST", ENDPOINT, b'{"unit":"%s"}' % (b"x" * 5000)), 413,
     "the body is over 4096 bytes"),
    (request_bytes("POST", ENDPOINT, None, [("Transfer-Encoding", "chunked")]) +
     b"1000\r\n" + b"x" * 4096 + b"\r\n1\r\nx\r\n0\r\n\r\n", 413, "the body is over 4096 bytes"),
    (request_bytes("POST", ENDPOINT, b"{}", [("X-Pad", "p" * 9000)]), 431,
     "the request head is too long"),
    (b"HELLO THERE\r\n\r\n", 400, "malformed HTTP request"),
    (request_bytes("POST", ENDPOINT, b"{}", [("Content-Length", "x")]), 400,
     "malformed HTTP request"),
], ids=["get", "put", "slash", "root", "cut-json", "not-utf8", "array", "unit-number", "no-unit",
        "empty-unit", "nul-in-unit", "long-unit", "body-over-bound", "chunked-over-bound",
        "long-head", "no-http", "bad-length"])
def test_a_refused_request_gets_its_status_and_leaves_nothing_behind(fleet, data, status,
                                                                      error):
    fleet.publish("v1", patch_set())
    fleet.command("default", "v1")
    fleet.start()
    got, headers, body = fleet.exchange(data)
    assert (got, error_of(body)) == (status, error)
    if status == 405:
        assert headers["allow"] == "POST"
    # Nothing of it was kept, and the store answers the next unit as before.
    assert fleet.command("units").stdout.splitlines()[1:] == []
    assert fleet.ask("HU-1") == (200, {"patches": patch_set()})
    assert len(fleet.command("units").stdout.splitlines()) == 2


def test_a_unit_with_no_set_gets_a_refusal_that_fails_its_run_and_is_recorded(fleet):
    fleet.start()
    assert fleet.ask("HU-1") == (404, {"error": "no patch set for this unit yet"})
    [_, row] = fleet.command("units").stdout.splitlines()
    assert row.split()[5:] == ["1", "-", "none", "no"], row


def test_made_up_units_cannot_grow_the_units_table_without_end(fleet):
    fleet.start()
    for unit in ["HU-1", "HU-2"]:
        fleet.ask(unit)
    time.sleep(1.1)  # a second apart: units seen in the same second are kept or forgotten together
    for unit in ["HU-3", "HU-4"]:
        fleet.ask(unit)
    fleet.stop()
    fleet.start("--max-units", "2")
    line = "kelpd-store: forgot the 2 units seen longest ago (over 2 units)"
    eventually(lambda: line in fleet.log(), "the oldest units forgotten", explain=fleet.log)
    units = [row.split()[0] for row in fleet.command("units").stdout.splitlines()[1:]]
    assert sorted(units) == ["HU-3", "HU-4"]


def test_several_requests_on_one_connection_each_get_an_answer_and_a_log_line(fleet):
    fleet.publish("v1", patch_set())
    fleet.command("default", "v1")
    fleet.start()
    with fleet.connect() as conn:
        for unit in ("HU-1", "HU-2", "HU-1"):
            conn.sendall(request_bytes("POST", ENDPOINT, json.dumps({"unit": unit}).encode(),
                                       JSON))
            status, headers, body = read_reply(conn)
            assert (status, json.loads(body)) == (200, {"patches": patch_set()})
            assert headers["content-type"] == "application/json"
    lines = fleet.request_lines()
    assert [line.split(" ", 1)[1] for line in lines] == [
        f'POST /v1/patches 200 unit "{u}" set v1 (default)' for u in ("HU-1", "HU-2", "HU-1")]


def test_outside_text_in_the_log_is_escaped(fleet):
    fleet.start()
    fleet.exchange(request_bytes("POST", "/a\u202eb\u009b", b"{}"))
    fleet.ask("HU\u00851 \u2028forged line")
    lines = fleet.request_lines()
    assert lines[0].split(" ", 1)[1] == r"POST /a\u{202e}b\u{9b} 404", lines
    assert lines[1].split(" ", 1)[1] == \
        r'POST /v1/patches 404 unit "HU\u{85}1 \u{2028}forged line" no set'


def test_a_stalled_request_gets_408_and_a_silent_connection_is_dropped(fleet):
    fleet.start("--request-timeout", "3")  # the handshake is inside it too
    with fleet.connect() as stalled, fleet.connect() as silent:
        stalled.sendall(b"POST /v1/patches HTTP/1.1\r\nHost: store\r\nContent-Length: 20\r\n\r\n{")
        start = time.monotonic()
        status, _, body = read_reply(stalled)
        assert (status, error_of(body)) == (408, "the request took too long")
        assert stalled.recv(1) == b""
        assert silent.recv(1) == b""
        assert time.monotonic() - start < BOUND
    # A client that never starts its handshake is dropped too.
    raw = fleet.place.socket(socket.AF_INET, socket.SOCK_STREAM)
    raw.settimeout(BOUND)
    with raw:
        raw.connect(("127.0.0.1", fleet.port))
        assert raw.recv(1) == b""


def test_tls_1_2_and_1_3_are_served(fleet):
    fleet.start()
    for version in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3):
        with fleet.connect(version) as conn:
            assert conn.version() == {ssl.TLSVersion.TLSv1_2: "TLSv1.2",
                                      ssl.TLSVersion.TLSv1_3: "TLSv1.3"}[version]


def served_certificate(fleet):
    with fleet.connect() as conn:
        return conn.getpeercert(binary_form=True)


def der(pem_file):
    return ssl.PEM_cert_to_DER_cert(pem_file.read_text())


def test_new_certificate_files_are_served_without_a_restart_and_bad_ones_are_not(fleet):
    fleet.start()
    first = served_certificate(fleet)
    reloads = lambda: fleet.log().count("certificate and key reloaded")  # noqa: E731

    # Renewed files are seen on their own...
    new_cert, new_key = fleet.authority.issue(fleet.host)
    shutil.copy(new_key, fleet.key)
    shutil.copy(new_cert, fleet.cert)
    eventually(lambda: served_certificate(fleet) == der(new_cert), "the renewed certificate",
               explain=fleet.log)
    assert first != der(new_cert)
    # ...and SIGHUP loads them again at once.
    before = reloads()
    fleet.signal(signal.SIGHUP)
    eventually(lambda: reloads() > before, "the reload on SIGHUP", explain=fleet.log)

    fleet.key.write_text("not a key\n")
    eventually(lambda: "reload failed, keeping the old certificate: cannot load the key" in
               fleet.log(), "the refused reload", explain=fleet.log)
    assert served_certificate(fleet) == der(new_cert)
    assert fleet.ask("HU-1")[0] == 404


def test_sigterm_with_clients_connected_ends_the_store_cleanly(fleet):
    fleet.start()
    with fleet.connect() as idle, fleet.connect() as midway:
        midway.sendall(b"POST /v1/patches HTTP/1.1\r\nContent-Length: 30\r\n\r\n{")
        fleet.proc.terminate()
        assert fleet.proc.wait(timeout=BOUND) == 0, fleet.log()
        assert idle.recv(1) == b"" and midway.recv(1) == b""
    assert fleet.log().splitlines()[-1].endswith("kelpd-store: stopping")
