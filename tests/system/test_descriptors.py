"""What the serving daemon's descriptors can reach: nothing of them is left to a program
it starts, however long that runs, even while an upgrade holds the store's connection."""

from pathlib import Path
from urllib.parse import urlsplit

from kelpsim import BOUND, eventually
from kelpsim.daemon import descriptors, inheritable_descriptors, namespace_pids
from kelpsim.netsim import DnsServer, NetPlace, SilentServer, answer
from kelpsim.phone import BANNER, Phone, quick_head_unit
from kelpsim.sticks import insert_stick, installer_events

WORK = "/data/local/tmp/kelp"
# The retry's first look comes a minute after serve starts.
FIRST_RETRY = 60


def command_lines(pids):
    """{pid: its command line} of those still there."""
    found = {}
    for pid in pids:
        try:
            found[pid] = Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ")
        except OSError:
            pass  # a shell command of another thread, ended
    return {pid: line.decode(errors="replace").strip() for pid, line in found.items()}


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


def assert_nothing_of_the_daemon_held(d, sim, connection):
    """Every process of the daemon's namespace holds none of its descriptors above the
    standard three, its store connection least of all; the stick's installer holds only
    /dev/null and its own script."""
    held = {what for fd, what in descriptors(d.pid).items() if fd > 2}
    started = command_lines(p for p in namespace_pids(d.pid) if p != d.pid)
    installer = [pid for pid, line in started.items() if "recovery.sh" in line]
    assert installer, f"no installer among {started}"
    for pid, line in started.items():
        fds = descriptors(pid)
        assert connection not in fds.values(), f"{line} holds the store's connection"
        leaked = {fd: what for fd, what in fds.items() if fd > 2 and what in held}
        assert leaked == {}, f"{line} holds the daemon's {leaked}"
    script = str(sim.file("/mnt/usbdrive1/recovery.sh"))
    for pid in installer:
        assert set(descriptors(pid).values()) <= {"/dev/null", script}, descriptors(pid)


def test_no_descriptor_of_a_busy_daemon_reaches_what_it_starts(sim, daemon):
    quick_head_unit(sim)
    sim.write(f"{WORK}/patch_state", "Done")
    sim.write("/sim/state/prop/net.dns1", "127.0.0.1")
    d = daemon()
    d.wait_log(BANNER)
    # A store that takes the connection and never says a word, in the daemon's own
    # network: the upgrade run holds the connection until its time limit (30 s).
    place = NetPlace(sim, beside=d)
    url = urlsplit(sim.settings["store_url"])
    port = url.port or 443
    dns = DnsServer.on(place, lambda q: [answer(q, ["127.0.0.1"] if q.name == url.hostname
                                                else [])])
    store = SilentServer(place.listen_tcp(port))
    try:
        phone = Phone(d).dial()
        phone.set_up()
        assert inheritable_descriptors(d.pid) == {}, "a phone served, the hotspot up"

        connection = eventually(lambda: store_connection(d.pid, port),
                                "the upgrade retry connected to the store", FIRST_RETRY + BOUND)
        assert inheritable_descriptors(d.pid) == {}, "the store's connection open"

        insert_stick(sim, "/mnt/usbdrive1", "2.0", run_secs=60)
        eventually(lambda: "started /mnt/usbdrive1" in installer_events(sim),
                   "the stick's installer running")
        # A look every 5 s against the run's 30 s: only a machine stalled for 25 s misses.
        assert store_connection(d.pid, port) == connection, \
            "the store's connection ended before the installer started"
        assert inheritable_descriptors(d.pid) == {}, "the installer running"
        assert_nothing_of_the_daemon_held(d, sim, connection)
        phone.hang_up()
    finally:
        store.close()
        dns.close()
