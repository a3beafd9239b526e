"""The accept loop the TCP peers share: each connection handed to `handle` on a thread of
its own, until the listener is closed."""

import threading


def serve_connections(listener, handle):
    def loop():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=handle, args=(conn,), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()
