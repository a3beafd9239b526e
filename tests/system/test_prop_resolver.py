"""Name resolution through the head unit's DNS properties, from a real process, against
DNS servers on the loopback of the test's own namespaces (the public fallbacks have no
route there)."""

import struct
import time

import pytest

from kelpsim.netsim import DnsServer, answer
from kelpsim.netsim.dns import a_record, encode_name, header, record


def resolve(net_driver, host, scheme="https", port=None):
    args = ["resolve", scheme, host] + ([port] if port else [])
    return net_driver(*args).splitlines()


def set_servers(sim, dns1="", dns2=""):
    sim.write("/sim/state/prop/net.dns1", dns1)
    sim.write("/sim/state/prop/net.dns2", dns2)


@pytest.mark.parametrize("host, scheme, port, result", [
    ("127.0.0.1", "https", None, "127.0.0.1 443"),
    ("[::1]", "https", None, "::1 443"),
    ("::1", "wss", None, "::1 443"),
    ("10.1.2.3", "http", None, "10.1.2.3 80"),
    ("[[::1]]", "https", 8443, "::1 8443"),
])
def test_literal_addresses_need_no_query(sim, net_driver, host, scheme, port, result):
    assert resolve(net_driver, host, scheme, port) == [result]
    assert sim.calls() == []  # not even the property tool


def test_the_query_and_a_cname_before_two_addresses(sim, netplace, net_driver):
    set_servers(sim, "127.0.0.1")
    dns = DnsServer.on(netplace, lambda q: [
        answer(q, ["192.0.2.7", "192.0.2.8"], cname="edge.store.test")])
    assert resolve(net_driver, "Store.Test.", port=8443) == ["192.0.2.7 8443",
                                                             "192.0.2.8 8443"]
    [q] = dns.queries
    name = encode_name("Store.Test")
    assert q.raw == struct.pack(">HHHHHH", q.id, 0x0100, 1, 0, 0, 0) + name + b"\0\1\0\1"
    assert sim.calls() == ["getprop net.dns1", "getprop net.dns2"]


def test_servers_in_property_order_then_the_fallbacks(sim, netplace, net_driver):
    # net.dns1 names a loopback address where nothing listens; net.dns2 answers.
    set_servers(sim, "127.0.0.9", " 127.0.0.2\n")
    second = DnsServer.on(netplace, lambda q: [answer(q, ["192.0.2.1"])],
                          address="127.0.0.2")
    assert resolve(net_driver, "store.test") == ["192.0.2.1 443"]
    assert second.names() == ["store.test"]


def test_without_any_usable_server_the_host_is_not_found(sim, netplace, net_driver):
    # Only the public fallbacks remain, and the namespace has no route to them.
    set_servers(sim, "::1", "0.0.0.0")
    assert resolve(net_driver, "store.test") == ["failure host not found"]


@pytest.mark.parametrize("host", ["bad_name.test", "a" * 64 + ".test", "a..test", "."])
def test_names_no_server_may_be_asked_go_to_the_host_files(sim, netplace, net_driver, host):
    set_servers(sim, "127.0.0.1")
    dns = DnsServer.on(netplace, lambda q: [answer(q, ["192.0.2.1"])])
    sim.write("/etc/hosts", f"192.0.2.50 {host}\n")
    expected = ["failure host not found"] if host == "." else ["192.0.2.50 443"]
    assert resolve(net_driver, host) == expected
    assert dns.queries == []


def test_host_files_in_order_both_families(sim, netplace, net_driver):
    set_servers(sim, "127.0.0.1")
    DnsServer.on(netplace, lambda q: [answer(q, [])])  # an answer without A records
    sim.write("/system/etc/hosts", "# head unit\n127.0.0.1 localhost\n"
                                   "fd00::5\tother.test STORE.test # second name\n")
    sim.write("/etc/hosts", "192.0.2.60 store.test\n192.0.2.61 nothing.test\n")
    assert resolve(net_driver, "store.test") == ["fd00::5 443", "192.0.2.60 443"]


GOOD = ["192.0.2.1"]


def junk(kind, q):
    """Datagrams that must be skipped while the server's real answer may still come."""
    good = answer(q, GOOD)
    return {
        "other id": answer(q, ["192.0.2.66"], qid=q.id ^ 1),
        "short": good[:11],
        "not a response": answer(q, ["192.0.2.66"], flags=0x0180),
        "truncated": answer(q, ["192.0.2.66"], flags=0x8380),
        "name error": answer(q, [], flags=0x8183),
        "record past the end": good[:-1],
        "label bits 01": header(q.id, an=1) + b"\x40" + b"\0" * 20,
        "pointer cut": header(q.id, qd=1) + b"\x05store\xc0",
        "rdlength past the end": header(q.id, qd=0, an=1) + b"\0" + struct.pack(
            ">HHIH", 1, 1, 0, 200) + b"\1\2\3\4",
    }[kind]


@pytest.mark.parametrize("kind", ["other id", "short", "not a response", "truncated",
                                  "name error", "record past the end", "label bits 01",
                                  "pointer cut", "rdlength past the end"])
def test_unusable_datagrams_are_skipped(sim, netplace, net_driver, kind):
    set_servers(sim, "127.0.0.1")
    DnsServer.on(netplace, lambda q: [junk(kind, q), answer(q, GOOD)])
    assert resolve(net_driver, "store.test") == ["192.0.2.1 443"]


def test_four_unusable_datagrams_end_the_exchange(sim, netplace, net_driver):
    set_servers(sim, "127.0.0.1", "127.0.0.2")
    DnsServer.on(netplace, lambda q: [junk("other id", q)] * 4 + [answer(q, ["192.0.2.66"])])
    DnsServer.on(netplace, lambda q: [answer(q, GOOD)], address="127.0.0.2")
    assert resolve(net_driver, "store.test") == ["192.0.2.1 443"]


def test_a_name_error_waits_for_the_timeout(sim, netplace, net_driver):
    set_servers(sim, "127.0.0.1", "127.0.0.2")
    DnsServer.on(netplace, lambda q: [answer(q, [], flags=0x8183)])
    DnsServer.on(netplace, lambda q: [answer(q, GOOD)], address="127.0.0.2")
    started = time.monotonic()
    assert resolve(net_driver, "store.test") == ["192.0.2.1 443"]
    assert time.monotonic() - started >= 2.9


def test_only_sixteen_addresses_pass(sim, netplace, net_driver):
    set_servers(sim, "127.0.0.1")
    twenty = [f"192.0.2.{i}" for i in range(1, 21)]
    DnsServer.on(netplace, lambda q: [answer(q, twenty)])
    assert resolve(net_driver, "store.test") == [f"{a} 443" for a in twenty[:16]]


@pytest.mark.parametrize("records, result", [
    # Two records, then padding to 1,600 bytes: the first 1,500 hold the answer.
    (2, ["192.0.2.1 443", "192.0.2.2 443"]),
    # 99 records reach past byte 1,500: what is read runs out, so the datagram is skipped.
    (99, ["192.0.2.9 443"]),
])
def test_a_datagram_is_read_up_to_1500_bytes(sim, netplace, net_driver, records, result):
    set_servers(sim, "127.0.0.1")

    def respond(q):
        big = answer(q, records=[a_record(f"192.0.2.{1 + i % 200}") for i in range(records)])
        return [big + b"\0" * (1600 - len(big)), answer(q, ["192.0.2.9"])]
    DnsServer.on(netplace, respond)
    assert resolve(net_driver, "store.test") == result


def test_only_a_records_of_class_in_count(sim, netplace, net_driver):
    set_servers(sim, "127.0.0.1")
    aaaa = record(28, b"\0" * 16)
    chaos = record(1, b"\1\2\3\4", rclass=3)
    long_a = record(1, b"\1\2\3\4\5")
    DnsServer.on(netplace, lambda q: [answer(q, records=[aaaa, chaos, long_a,
                                                         a_record("192.0.2.3")])])
    assert resolve(net_driver, "store.test") == ["192.0.2.3 443"]
