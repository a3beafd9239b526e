"""HTTPS servers whose answer each test chooses. `handler(request)` returns a Reply; the
server counts connections and keeps the requests it read."""

import ssl
import time
from dataclasses import dataclass, field

from kelpsim.netsim.acceptor import serve_connections


@dataclass
class Request:
    method: str
    target: str
    headers: dict
    body: bytes


@dataclass
class Reply:
    status: int = 200
    body: bytes = b"{}"
    headers: list = field(default_factory=list)  # (name, value) pairs added to the head
    delay: float = 0.0  # seconds before the head is sent
    body_size: int = None  # send this many bytes of "x" instead of `body`
    cut_after: int = None  # close after this many body bytes (Content-Length stays)
    chunked: bool = False  # chunked transfer coding instead of Content-Length
    hold: float = 0.0  # seconds the connection stays open after the last byte sent
    interim: list = field(default_factory=list)  # (status, [(name, value)]) heads sent first

    @classmethod
    def redirect(cls, location, status=302):
        return cls(status, b"", [("Location", location)])


def read_message(conn):
    """(start line, headers by lower-case name, body) of one HTTP/1.1 message framed by
    Content-Length (none: no body); None when the peer closed before its head ended."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return lines[0], headers, body


def read_request(conn):
    message = read_message(conn)
    if message is None:
        return None
    start, headers, body = message
    method, target, _ = start.split(" ", 2)
    return Request(method, target, headers, body)


def send_reply(conn, reply):
    if reply.delay:
        time.sleep(reply.delay)
    for status, headers in reply.interim:
        head = f"HTTP/1.1 {status} Interim\r\n" + "".join(f"{n}: {v}\r\n" for n, v in headers)
        conn.sendall((head + "\r\n").encode("latin-1"))
    size = reply.body_size if reply.body_size is not None else len(reply.body)
    framing = "Transfer-Encoding: chunked" if reply.chunked else f"Content-Length: {size}"
    head = f"HTTP/1.1 {reply.status} Status\r\n{framing}\r\nConnection: close\r\n"
    head += "".join(f"{n}: {v}\r\n" for n, v in reply.headers) + "\r\n"
    conn.sendall(head.encode("latin-1"))
    for piece in _body_pieces(reply, size):
        conn.sendall(b"%x\r\n%s\r\n" % (len(piece), piece) if reply.chunked else piece)
    if reply.chunked and reply.cut_after is None:
        conn.sendall(b"0\r\n\r\n")


def _body_pieces(reply, size):
    if reply.body_size is None:
        body = reply.body if reply.cut_after is None else reply.body[:reply.cut_after]
        if body:
            yield body
        return
    left = size if reply.cut_after is None else reply.cut_after
    chunk = b"x" * 65536
    while left > 0:
        yield chunk[:min(left, len(chunk))]
        left -= min(left, len(chunk))


class HttpsServer:
    def __init__(self, listener, cert, key, handler):
        self.listener = listener
        self.port = listener.getsockname()[1]
        self.handler = handler
        self.connections = 0
        self.requests = []
        self.tls_versions = []
        self._ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._ctx.load_cert_chain(cert, key)
        serve_connections(listener, self._serve)

    def _serve(self, raw):
        self.connections += 1
        try:
            with self._ctx.wrap_socket(raw, server_side=True) as conn:
                self.tls_versions.append(conn.version())
                req = read_request(conn)
                if req is None:
                    return
                self.requests.append(req)
                reply = self.handler(req)
                send_reply(conn, reply)
                time.sleep(reply.hold)
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            raw.close()

    def close(self):
        self.listener.close()


class SilentServer:
    """Accepts connections and never says a word (no TLS handshake either)."""

    def __init__(self, listener):
        self.listener = listener
        self.port = listener.getsockname()[1]
        self.held = []
        serve_connections(listener, self.held.append)

    def close(self):
        self.listener.close()
        for c in self.held:
            c.close()
