"""A DNS server on UDP whose every reply the test chooses: `respond(query)` returns the
datagrams to send back (none: silence). Queries are kept in `queries`, raw and parsed."""

import socket
import struct
import threading
from dataclasses import dataclass


@dataclass
class Query:
    raw: bytes
    id: int
    name: str  # labels joined with "."; None when the question does not parse
    qtype: int = 0
    qclass: int = 0


def parse_query(raw):
    qid = struct.unpack(">H", raw[:2])[0] if len(raw) >= 2 else -1
    labels, at = [], 12
    try:
        while raw[at]:
            labels.append(raw[at + 1:at + 1 + raw[at]].decode("ascii"))
            at += 1 + raw[at]
        qtype, qclass = struct.unpack(">HH", raw[at + 1:at + 5])
    except (IndexError, UnicodeDecodeError, struct.error):
        return Query(raw, qid, None)
    return Query(raw, qid, ".".join(labels), qtype, qclass)


def encode_name(name):
    out = b""
    for label in name.split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def header(qid, flags=0x8180, qd=1, an=0):
    return struct.pack(">HHHHHH", qid & 0xFFFF, flags, qd, an, 0, 0)


def record(rtype, rdata, name=b"\xc0\x0c", rclass=1, ttl=60):
    """One answer record; the name is by default a pointer to the question's name."""
    return name + struct.pack(">HHIH", rtype, rclass, ttl, len(rdata)) + rdata


def a_record(address):
    return record(1, socket.inet_aton(address))


def answer(query, addresses=(), cname=None, qid=None, flags=0x8180, records=None):
    """A reply that repeats the question and carries a CNAME (if given) and then one A
    record per address; `records` replaces those with raw record bytes."""
    if records is None:
        records = ([record(5, encode_name(cname))] if cname else []) + \
            [a_record(a) for a in addresses]
    question = encode_name(query.name) + struct.pack(">HH", 1, 1)
    return header(query.id if qid is None else qid, flags, 1, len(records)) + question + \
        b"".join(records)


class DnsServer:
    def __init__(self, sock, respond):
        self.sock = sock
        self.respond = respond
        self.queries = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    @classmethod
    def on(cls, place, respond, address="127.0.0.1", port=53):
        s = place.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((address, port))
        return cls(s, respond)

    def _serve(self):
        while True:
            try:
                raw, peer = self.sock.recvfrom(4096)
            except OSError:
                return
            q = parse_query(raw)
            with self._lock:
                self.queries.append(q)
            for datagram in self.respond(q) or ():
                try:
                    self.sock.sendto(datagram, peer)
                except OSError:
                    pass

    def names(self):
        with self._lock:
            return [q.name for q in self.queries]

    def close(self):
        self.sock.close()
