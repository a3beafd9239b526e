"""The store, simulated: inside a test's network namespace (a NetPlace), a DNS server
names the store's host 127.0.0.1 through net.dns1, and an HTTPS server on the test
authority answers the store's port as each test chooses."""

import contextlib
import json
import socket
from urllib.parse import urlsplit

from kelpsim.netsim import DnsServer, HttpsServer, Reply, answer

PATCH_FILES = ("androidauto-kelp.patch", "phonecoordination-kelp.patch",
               "externaldisplay-kelp.patch")


def patch_text(name, version=1):
    """A patch file that passes kelpd's checks."""
    return f"# kelp odex patch v{version}\nfile {name}\nresult_sha1 {version:040x}\n"


def patch_set(version=1):
    return {name: patch_text(name, version) for name in PATCH_FILES}


def patches_reply(patches=None, status=200, **members):
    """A reply carrying {"patches": ...} (a good set unless given) and other members."""
    body = {"patches": patch_set() if patches is None else patches, **members}
    return Reply(status, json.dumps(body).encode())


class TestStore:
    """`answer(*replies)` sets the replies to the next requests, the last one repeating;
    `requests` are those the store read. `down()` and `up()` close and reopen its port."""

    def __init__(self, sim, place, authority, url=None):
        self.url = url or sim.settings["store_url"]
        parts = urlsplit(self.url)
        self.host, self.port = parts.hostname, parts.port or 443
        self.ca_pem = str(authority.ca_pem)
        self._place = place
        sim.write("/sim/state/prop/net.dns1", "127.0.0.1")
        self.dns = DnsServer.on(
            place, lambda q: [answer(q, ["127.0.0.1"] if q.name == self.host else [])])
        self._cert, self._key = authority.issue(self.host)
        self._replies = [patches_reply()]
        self.requests = []
        self._server = None
        self.up()

    def answer(self, *replies):
        self._replies = list(replies)

    def _reply(self, request):
        self.requests.append(request)
        return self._replies.pop(0) if len(self._replies) > 1 else self._replies[0]

    def up(self):
        self._server = HttpsServer(self._place.listen_tcp(self.port), self._cert, self._key,
                                   self._reply)

    def down(self):
        # shutdown wakes the server's thread blocked in accept; close alone would leave
        # the port listening until then.
        with contextlib.suppress(OSError):
            self._server.listener.shutdown(socket.SHUT_RDWR)
        self._server.close()

    def close(self):
        self.down()
        self.dns.close()
