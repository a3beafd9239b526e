"""The real patch store, kelpd-store, run by the tests: its operator's commands on a
database (a SQLite file, or a PostgreSQL database when given a connection string) and its
server inside a test's network namespace (a NetPlace), on a certificate of the test
authority, at the host of the unit's built-in store URL, which the namespace's DNS server
names 127.0.0.1."""

import contextlib
import hashlib
import json
import socket
import ssl
import subprocess
from pathlib import Path
from urllib.parse import urlsplit

from kelpsim.build import build_dir
from kelpsim.netsim import DnsServer, answer
from kelpsim.netsim.https import read_message
from kelpsim.waiting import BOUND, eventually


def store_binary():
    return str(build_dir() / "kelpd-store")


def unit_bucket(unit):
    """The store's share bucket of a unit, computed here on our own: 0 to 99."""
    return int.from_bytes(hashlib.sha256(unit.encode()).digest()[:8], "big") % 100


def units_in_share(percent, count, inside=True, prefix="HU"):
    """`count` unit identifiers inside (or outside) a staged share of `percent`."""
    found, i = [], 0
    while len(found) < count:
        unit = f"{prefix}-{i:05d}"
        if (unit_bucket(unit) < percent) == inside:
            found.append(unit)
        i += 1
    return found


class FleetStore:
    def __init__(self, folder, db=None, place=None, authority=None, url=None):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.db = db or str(self.folder / "store.db")
        self.place = place
        self.authority = authority
        self.url = url
        self.proc = None
        self.log_path = self.folder / "serve.log"
        self.dns = None
        self._sets = 0
        if url:
            parts = urlsplit(url)
            self.host, self.port = parts.hostname, parts.port or 443
            self.endpoint = parts.path

    def command(self, *args, check=True, timeout=BOUND):
        """One operator's command; its CompletedProcess, text output."""
        out = subprocess.run([store_binary(), "--db", self.db, *map(str, args)],
                             capture_output=True, text=True, timeout=timeout,
                             stdin=subprocess.DEVNULL)
        if check:
            assert out.returncode == 0, f"kelpd-store {args}: {out.stderr}"
        return out

    def write_set(self, files):
        """A folder holding `files` (name to text or bytes), ready to publish."""
        self._sets += 1
        folder = self.folder / f"set{self._sets}"
        folder.mkdir()
        for name, text in files.items():
            data = text.encode() if isinstance(text, str) else text
            (folder / name).write_bytes(data)
        return folder

    def publish(self, name, files, check=True):
        return self.command("publish", name, self.write_set(files), check=check)

    def serve_command(self, *extra):
        cert, key = self.authority.issue(self.host)
        self.cert, self.key = cert, key
        return [store_binary(), "--db", self.db, "serve", "--listen", f"127.0.0.1:{self.port}",
                "--cert", cert, "--key", key, "--endpoint", self.endpoint,
                "--page", "127.0.0.1:8380", "--threads", "2", *extra]

    def start(self, *extra, dns=True):
        """Serves inside the NetPlace, with the namespace's DNS naming the store's host
        (`dns` False: another store of the namespace does that)."""
        if dns and self.dns is None:
            self.dns = DnsServer.on(
                self.place, lambda q: [answer(q, ["127.0.0.1"] if q.name == self.host else [])])
        self._log = open(self.log_path, "ab")
        self.proc = subprocess.Popen(
            ["nsenter", f"--net=/proc/{self.place.pid}/ns/net", "--", *self.serve_command(*extra)],
            stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log)
        eventually(lambda: "kelpd-store: serving" in self.log() or self.proc.poll() is not None,
                   "the store serving", explain=self.log)
        assert self.proc.poll() is None, self.log()
        return self

    def connect(self, version=None, port=None):
        """A TLS connection to the store from inside its namespace, trusting only the test
        authority; `version` pins the TLS version (ssl.TLSVersion)."""
        ctx = ssl.create_default_context(cafile=str(self.authority.ca_pem))
        if version:
            ctx.minimum_version = ctx.maximum_version = version
        raw = self.place.socket(socket.AF_INET, socket.SOCK_STREAM)
        raw.settimeout(BOUND)
        raw.connect(("127.0.0.1", port or self.port))
        return ctx.wrap_socket(raw, server_hostname=self.host)

    def exchange(self, data, port=None):
        """Sends raw request bytes on a new connection; the reply as read_reply gives it."""
        with self.connect(port=port) as conn:
            conn.sendall(data)
            return read_reply(conn)

    def ask(self, unit, port=None):
        """What the store answers `unit`, as a unit asks: (status, JSON body)."""
        body = json.dumps({"unit": unit}, separators=(",", ":")).encode()
        status, _, reply = self.exchange(request_bytes(
            target=self.endpoint, body=body,
            headers=[("Content-Type", "application/json; charset=utf-8")]), port)
        return status, json.loads(reply)

    def log(self):
        return self.log_path.read_text(errors="replace") if self.log_path.exists() else ""

    def request_lines(self):
        """The log's request lines, without their time."""
        return [line.split(" ", 2)[2] for line in self.log().splitlines()
                if " POST " in line or " GET " in line or " - " in line]

    def signal(self, sig):
        self.proc.send_signal(sig)

    def stop(self):
        """SIGTERM, as a service manager stops it; SIGKILL only if that did not end it."""
        if self.proc is None:
            return
        self.proc.terminate()  # nothing once it has ended
        with contextlib.suppress(subprocess.TimeoutExpired):
            self.proc.wait(timeout=BOUND)
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._log.close()
        self.proc = None

    def close(self):
        self.stop()
        if self.dns:
            self.dns.close()


def read_reply(conn):
    """(status, headers, body) of one HTTP/1.1 reply with a Content-Length; None when the
    peer closed first."""
    message = read_message(conn)
    if message is None:
        return None
    start, headers, body = message
    return int(start.split(" ")[1]), headers, body


def request_bytes(method="POST", target=None, body=b"", headers=(), host="store"):
    head = f"{method} {target} HTTP/1.1\r\nHost: {host}\r\n"
    head += "".join(f"{n}: {v}\r\n" for n, v in headers)
    if body is not None:
        head += f"Content-Length: {len(body)}\r\n"
    return head.encode() + b"\r\n" + (body or b"")
