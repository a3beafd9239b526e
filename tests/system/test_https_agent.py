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


# The time limit of the calls whose time is not under test: one that no machine reaches
# (a sanitized build on a busy core takes well over 10 s for a body of 10 MiB).
UNREACHED_SECS = 200


def post(net_driver, authority, url, body="{}", limit=UNREACHED_SECS, env=None, roots=True):
    args = ["post", limit, url, body] + ([authority.ca_pem] if roots else [])
    return net_driver(*args, env=env, timeout=limit + 60)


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


def test_only_the_built_in_roots_are_trusted(net_driver, test_authority, store, tmp_path):
    # The machine's own store trusting the test authority changes nothing.
    env = {"SSL_CERT_FILE": str(test_authority.ca_pem), "SSL_CERT_DIR": str(tmp_path)}
    out = post(net_driver, test_authority, f"https://{STORE}:{store.port}/", env=env,
               roots=False)
    assert out == f"failure certificate of {STORE} refused: unable to get local issuer " \
                  "certificate\n"
    assert store.requests == []


def test_a_certificate_for_another_host_is_refused(net_driver, test_authority, netplace, dns):
    cert, key = test_authority.issue("other.test")
    server = HttpsServer(netplace.listen_tcp(), cert, key, lambda req: Reply())
    out = post(net_driver, test_authority, f"https://{STORE}:{server.port}/")
    assert out == f"failure certificate of {STORE} refused: hostname mismatch\n"
    assert server.requests == []


@pytest.mark.parametrize("location, failure", [
    ("http://{host}:{port}/", "redirect to a non-HTTPS URL: http://{host}:{port}/"),
    ("ftp://{host}:{port}/", "redirect to a non-HTTPS URL: ftp://{host}:{port}/"),
])
def test_a_redirect_away_from_https_opens_no_connection(net_driver, test_authority, store,
                                                        netplace, location, failure):
    bystander = SilentServer(netplace.listen_tcp())
    target = location.format(host=STORE, port=bystander.port)
    store.reply = lambda req: Reply.redirect(target)
    out = post(net_driver, test_authority, f"https://{STORE}:{store.port}/")
    assert out == "failure " + failure.format(host=STORE, port=bystander.port) + "\n"
    assert bystander.held == []


def test_an_http_url_opens_no_connection(net_driver, test_authority, netplace, dns):
    bystander = SilentServer(netplace.listen_tcp())
    out = post(net_driver, test_authority, f"http://{STORE}:{bystander.port}/")
    assert out == f"failure not an HTTPS URL: http://{STORE}:{bystander.port}/\n"
    assert bystander.held == [] and dns.queries == []


@pytest.mark.parametrize("status", [404, 500, 503])
def test_every_status_is_a_reply(net_driver, test_authority, store, status):
    store.reply = lambda req: Reply(status, b'{"error":"down"}')
    out = post(net_driver, test_authority, f"https://{STORE}:{store.port}/")
    assert out == f'reply {status}\nbody 16\n{{"error":"down"}}'


@pytest.mark.parametrize("hops, outcome", [
    (10, "reply 200"),
    (11, "failure more than 10 redirects"),
])
def test_redirects_are_followed_up_to_ten(net_driver, test_authority, store, hops, outcome):
    def reply(req):
        n = int(req.target.strip("/") or 0)
        return Reply.redirect(f"/{n + 1}") if n < hops else Reply(200, b"{}")
    store.reply = reply
    out = post(net_driver, test_authority, f"https://{STORE}:{store.port}/")
    assert out.splitlines()[0] == outcome
    assert len(store.requests) == min(hops, 10) + 1


@pytest.mark.parametrize("status, method, body", [
    (307, "POST", b'{"a":1}'),
    (308, "POST", b'{"a":1}'),
    (303, "GET", b""),
    (301, "GET", b""),
])
def test_redirect_status_decides_the_next_method(net_driver, test_authority, store, status,
                                                 method, body):
    store.reply = lambda req: Reply.redirect("next?x=1", status) if req.target == "/v1/first" \
        else Reply(200, b"{}")
    out = post(net_driver, test_authority, f"https://{STORE}:{store.port}/v1/first", '{"a":1}')
    assert out.startswith("reply 200")
    second = store.requests[1]
    assert (second.method, second.target, second.body) == (method, "/v1/next?x=1", body)


def test_a_server_that_never_answers_ends_at_the_limit(net_driver, test_authority, netplace,
                                                       dns):
    silent = SilentServer(netplace.listen_tcp())
    started = time.monotonic()
    out = post(net_driver, test_authority, f"https://{STORE}:{silent.port}/", limit=2)
    took = time.monotonic() - started
    assert out == "failure time limit of 2 s reached\n"
    assert 1.9 < took < 25, took  # the process's start on a busy machine; not the 30 s


def test_the_thirty_second_limit(net_driver, test_authority, netplace, dns):
    silent = SilentServer(netplace.listen_tcp())
    started = time.monotonic()
    out = post(net_driver, test_authority, f"https://{STORE}:{silent.port}/", limit=30)
    assert out == "failure time limit of 30 s reached\n"
    assert 29.9 < time.monotonic() - started < 55


@pytest.mark.parametrize("hold, limit, failure", [
    # The connection ends: cut off.
    (0, UNREACHED_SECS, "reading the reply body failed: "),
    # The connection stays: the limit ends it.
    (10, 2, "time limit of 2 s reached"),
])
def test_a_body_that_stops_short(net_driver, test_authority, store, hold, limit, failure):
    store.reply = lambda req: Reply(200, body_size=1 << 20, cut_after=1000, hold=hold)
    out = post(net_driver, test_authority, f"https://{STORE}:{store.port}/", limit=limit)
    assert out.startswith("reply 200\nbody-error " + failure)


@pytest.mark.parametrize("chunked", [False, True], ids=["length", "chunked"])
@pytest.mark.parametrize("size, outcome", [
    (10_485_760, "body 10485760"),
    (10_485_761, "body-error reply body over 10485760 bytes"),
])
def test_body_limit(net_driver, test_authority, store, size, outcome, chunked):
    store.reply = lambda req: Reply(200, body_size=size, chunked=chunked)
    out = post(net_driver, test_authority, f"https://{STORE}:{store.port}/")
    assert out.split("\n")[:2] == ["reply 200", outcome]


def test_a_head_over_64_kib_is_a_failure(net_driver, test_authority, store):
    store.reply = lambda req: Reply(200, headers=[("X-Pad", "p" * 70_000)])
    out = post(net_driver, test_authority, f"https://{STORE}:{store.port}/")
    assert out == "failure reply head over 65536 bytes\n"


@pytest.mark.parametrize("interim, outcome", [
    ([(100, [])], "reply 200"),
    ([(103, [("Link", "</style.css>; rel=preload")]), (100, [])], "reply 200"),
    ([(101, [("Upgrade", "h2c")])], "failure the reply from store.test switched protocols"),
    # The heads share one limit: each of these is under it, together they are over.
    ([(100, [("X-Pad", "p" * 40_000)]), (103, [("X-Pad", "p" * 40_000)])],
     "failure reply head over 65536 bytes"),
])
def test_interim_replies_are_read_past_to_the_final_one(net_driver, test_authority, store,
                                                         interim, outcome):
    store.reply = lambda req: Reply(200, b'{"a":1}', interim=interim)
    out = post(net_driver, test_authority, f"https://{STORE}:{store.port}/")
    assert out.split("\n")[0] == outcome
    if outcome == "reply 200":
        assert out == 'reply 200\nbody 7\n{"a":1}'


def test_a_host_with_a_trailing_dot_is_checked_without_it(net_driver, test_authority, store):
    out = post(net_driver, test_authority, f"https://{STORE}.:{store.port}/")
    assert out.split("\n")[0] == "reply 200"
    assert len(store.requests) == 1


@pytest.fixture
def proxy(netplace, dns):
    p = ConnectProxy(netplace, netplace.listen_tcp(), names={STORE: "127.0.0.1"})
    yield p
    p.close()


@pytest.mark.parametrize("no_proxy, tunnelled", [
    (None, True),
    ("example.test, store.test", False),
    (".test", False),
    ("test", False),
    ("*", False),
    ("store.test:1", True),
    ("tore.test", True),
])
def test_https_proxy_and_its_bypass_list(net_driver, test_authority, store, proxy, dns,
                                         no_proxy, tunnelled):
    env = {"HTTPS_PROXY": f"http://proxy.test:{proxy.port}"}
    if no_proxy is not None:
        env["NO_PROXY"] = no_proxy
    out = post(net_driver, test_authority, f"https://{STORE}:{store.port}/", env=env)
    assert out.startswith("reply 200")
    target = f"{STORE}:{store.port}"
    assert proxy.tunnels == ([target] if tunnelled else [])
    # The proxy's own name goes through the resolver; the store's name is the proxy's job.
    assert dns.names() == (["proxy.test"] if tunnelled else [STORE])


def test_a_proxy_that_refuses_the_tunnel(net_driver, test_authority, store, proxy):
    env = {"HTTPS_PROXY": f"127.0.0.1:{proxy.port}"}
    out = post(net_driver, test_authority, f"https://nowhere.test:{store.port}/", env=env)
    assert out == f"failure the proxy refused the tunnel to nowhere.test:{store.port}: 502\n"
