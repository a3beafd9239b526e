"""An HTTP CONNECT proxy that logs every tunnel it opens ("host:port" in `tunnels`).
Targets are reached inside the proxy's own namespace; `names` maps host names to
addresses there (the proxy's own lookup); another name gets a 502."""

import socket
import threading

from kelpsim.netsim.acceptor import serve_connections


class ConnectProxy:
    def __init__(self, place, listener, names=None):
        self.place = place
        self.listener = listener
        self.port = listener.getsockname()[1]
        self.names = dict(names or {})
        self.tunnels = []
        serve_connections(listener, self._serve)

    def _serve(self, client):
        with client:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = client.recv(4096)
                if not chunk:
                    return
                data += chunk
            method, target, _ = data.split(b"\r\n", 1)[0].decode("latin-1").split(" ", 2)
            if method != "CONNECT":
                client.sendall(b"HTTP/1.1 405 Only CONNECT\r\nContent-Length: 0\r\n\r\n")
                return
            self.tunnels.append(target)
            host, _, port = target.rpartition(":")
            host = self.names.get(host.strip("[]"), host.strip("[]"))
            upstream = self.place.socket(socket.AF_INET6 if ":" in host else socket.AF_INET,
                                         socket.SOCK_STREAM)
            try:
                socket.inet_pton(upstream.family, host)  # names it does not know: no lookup
                upstream.connect((host, int(port)))
            except OSError:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                upstream.close()
                return
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            with upstream:
                self._pump(client, upstream)

    @staticmethod
    def _pump(a, b):
        def copy(src, dst):
            try:
                while chunk := src.recv(65536):
                    dst.sendall(chunk)
            except OSError:
                pass
            finally:
                try:
                    dst.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
        t = threading.Thread(target=copy, args=(b, a), daemon=True)
        t.start()
        copy(a, b)
        t.join()

    def close(self):
        self.listener.close()
