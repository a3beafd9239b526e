"""What the serving daemon's descriptors can reach: nothing of them is left to a program
it starts, however long that runs, even while an upgrade holds the store's connection."""

import os
from pathlib import Path
from urllib.parse import urlsplit

from kelpsim import eventually
from kelpsim.daemon import descriptors, inheritable_descriptors
from kelpsim.netsim import DnsServer, NetPlace, SilentServer, answer
from kelpsim.phone import BANNER, Phone, quick_head_unit
from kelpsim.sticks import insert_stick, installer_events

WORK = "/data/local/tmp/kelp"
# The retry's first look comes a minute after serve starts.
RETRY_WAIT = 90


def namespace_processes(pid):
    """The other processes of the daemon's PID namespace: what it started and its
    orphans."""
    own = os.readlink(f"/proc/{pid}/ns/pid")
    found = []
    for entry in Path("/proc").glob("[0-9]*"):
        try:
            if int(entry.name) != pid and os.readlink(entry / "ns/pid") == own:
                found.append(int(entry.name))
        except OSError:
            pass  # ended while we looked
    return found


def command_line(pid):
    return Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode().strip()


def store_connection(pid, port):
    """The daemon's socket to the store, as its descriptors name it, or None."""
    for table in ("tcp", "tcp6"):
        for line in Path(f"/proc/{pid}/net/{table}").read_text().splitlines()[1:]:
            fields = line.split()
            remote_port = int(fields[2].rsplit(":", 1)[1], 16)
            if remote_port == port and fields[3] == "01":  # ESTABLISHED
                link = f"socket:[{fields[9]}]"
                if link in descriptors(pid).values():
                    return link
    return None


def test_no_descriptor_of_a_busy_daemon_reaches_what_it_starts(sim, daemon):
    quick_head_unit(sim)
    sim.write(f"{WORK}/patch_state", "Done")
    sim.write("/sim/state/prop/net.dns1", "127.0.0.1")
    d = daemon()
    d.wait_log(BANNER)
    # A store that takes the connection and never says a word, in the daemon's own
    # network: the upgrade run holds the connection until its time limit.
    place = NetPlace(sim, beside=d)
    url = urlsplit(sim.settings["store_url"])
    dns = DnsServer.on(place, lambda q: [answer(q, ["127.0.0.1"] if q.name == url.hostname
                                                else [])])
    store = SilentServer(place.listen_tcp(url.port or 443))
    try:
        phone = Phone(d).dial()
        phone.set_up()
        assert inheritable_descriptors(d.pid) == {}, "a phone served, the hotspot up"

        socket = eventually(lambda: store_connection(d.pid, url.port or 443),
                            "the upgrade retry connected to the store", RETRY_WAIT)
        assert inheritable_descriptors(d.pid) == {}, "the store's connection open"

        insert_stick(sim, "/mnt/usbdrive1", "2.0", run_secs=60)
        eventually(lambda: "started /mnt/usbdrive1" in installer_events(sim),
                   "the stick's installer running", 15)
        assert store_connection(d.pid, url.port or 443) == socket, \
            "the installer started while the store's connection was open"
        assert inheritable_descriptors(d.pid) == {}

        held = set(descriptors(d.pid).values())
        started = {p: command_line(p) for p in namespace_processes(d.pid)}
        installer = [p for p, line in started.items() if "recovery.sh" in line]
        assert installer, f"no installer among {started}"
        for pid, line in started.items():
            fds = descriptors(pid)
            leaked = {fd: what for fd, what in fds.items() if fd > 2 and what in held}
            assert leaked == {}, f"{line} holds the daemon's {leaked}"
            assert socket not in fds.values(), f"{line} holds the store's connection"
        for pid in installer:
            script = sim.file("/mnt/usbdrive1/recovery.sh")
            assert set(descriptors(pid).values()) <= {"/dev/null", str(script)}, \
                descriptors(pid)
    finally:
        store.close()
        dns.close()
