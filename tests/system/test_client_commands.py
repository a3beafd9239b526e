"""car-off and reconnect as clients of the control port."""

import socket
import threading

import pytest

from kelpsim import BOUND


@pytest.mark.parametrize("word", ["car-off", "reconnect"])
def test_without_a_daemon_says_so_and_exits_zero(kelpd, word):
    result = kelpd(word)
    assert result.returncode == 0
    assert result.stderr.decode() == \
        "daemon not reachable on 127.0.0.1:47801: Connection refused\n"
    assert result.stdout == b""


@pytest.mark.parametrize("word, sent", [("car-off", b""), ("reconnect", b"r")])
def test_sends_exactly_its_request(sim, word, sent):
    # A stand-in control port in namespaces of its own records what arrives.
    from kelpsim import empty_namespace, in_netns
    with empty_namespace(sim) as ns:
        run_against_stand_in(ns, in_netns, word, sent)


def run_against_stand_in(d, in_netns, word, sent):
    with in_netns(d.pid):
        server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 47801))
    server.listen(1)
    server.settimeout(BOUND)
    received = []

    def serve_one():
        conn, _ = server.accept()
        conn.settimeout(BOUND)
        data = b""
        while chunk := conn.recv(16):
            data += chunk
        received.append(data)
        conn.close()

    t = threading.Thread(target=serve_one)
    t.start()
    result = d.run([word])
    t.join(timeout=BOUND)
    server.close()
    assert result.returncode == 0 and result.stderr == b""
    assert received == [sent]
