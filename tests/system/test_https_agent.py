"""The HTTPS agent from a real process: trust, host names, schemes, redirects, limits and
the proxy, against local peers inside the test's own namespaces."""

import json
import time

import pytest

from kelpsim.netsim import ConnectProxy, DnsServer, HttpsServer, Reply, SilentServer, answer

STORE = "store.test"


@pytest.fixture
def dns(sim, netplace):
    """Names every *.test host 127.0.0.1 through the head unit's first DNS property."""
    sim.write("/sim/state/prop/net.dns1", "127.0.0.1")
    server = DnsServer.on(netplace, lambda q: [answer(q, ["127.0.0.1"])])
    yield server
    server.close()


@pytest.fixture
def store(netplace, test_authority, dns):
    """An HTTPS store for store.test whose reply each test sets in `store.reply`."""
    cert, key = test_authority.issue(STORE, "127.0.0.1")
    server = HttpsServer(netplace.listen_tcp(), cert, key, lambda req: store.reply(req))
    store = server
    store.reply = lambda req: Reply(200, json.dumps({"echo": req.body.decode()}).encode())
    yield server
    server.close()


def post(net_driver, authority, url, body="{}", limit=10, env=None, roots=True):
    args = ["post", limit, url, body] + ([authority.ca_pem] if roots else [])
    return net_driver(*args, env=env)


def test_post_json_reaches_the_store_and_returns_its_reply(net_driver, test_authority, store):
    out = post(net_driver, test_authority, f"https://{STORE}:{store.port}/v1/patches",
               '{"unit":"a"}')
    status, size, body = out.split("\n", 2)
    assert (status, size) == ("reply 200", f"body {len(body)}")
    assert json.loads(body) == {"echo": '{"unit":"a"}'}
    req = store.requests[0]
    assert (req.method, req.target) == ("POST", "/v1/patches")
    assert req.headers["content-type"] == "application/json; charset=utf-8"
    assert req.headers["host"] == f"{STORE}:{store.port}"
