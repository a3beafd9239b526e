"""Where the peers run: fresh user and network namespaces with only `lo` up (no route
leaves them), or a running daemon's own (`beside`)."""

import contextlib
import os
import socket
import subprocess

from kelpsim.daemon import empty_namespace, in_netns
from kelpsim.waiting import BOUND


class NetPlace:
    def __init__(self, root, secs=600, beside=None):
        """`beside`: a started kelpsim.Daemon whose namespace the peers join, for a
        daemon that must reach them itself (its upgrade retry, say)."""
        self.root = root
        self._holder = None if beside else empty_namespace(root, secs).start()
        self.pid = beside.pid if beside else self._holder.pid

    def socket(self, family, kind):
        """A socket that belongs to the namespace."""
        with in_netns(self.pid):
            return socket.socket(family, kind)

    def listen_tcp(self, port=0, address="127.0.0.1"):
        family = socket.AF_INET6 if ":" in address else socket.AF_INET
        s = self.socket(family, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((address, port))
        s.listen(64)
        return s

    def run(self, args, env=None, timeout=2 * BOUND):
        """Runs a program inside the namespace on the simulated head unit."""
        full_env = dict(os.environ, KELPD_ROOT=str(self.root.path), **(env or {}))
        return subprocess.run(["nsenter", f"--net=/proc/{self.pid}/ns/net", "--",
                               *map(str, args)],
                              env=full_env, capture_output=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)

    def close(self):
        if self._holder:
            with contextlib.suppress(Exception):
                self._holder.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
