"""Any local program can reach the loopback ports. The daemon learns each connection's uid
from the kernel; sessions are bounded, with a flood giving way to itself; every line that a
connection causes is under a budget; and a program served once cannot take the place of
the phone that projects."""

import os
import re
import socket
import threading
import time

import pytest

from kelpsim import descriptor_count, eventually, resting_usage, thread_count, wire
from kelpsim.daemon import OVERFLOW_UID
from kelpsim.phone import BANNER, Phone, quick_head_unit

# As kelpd bounds the lines of one uid's connections.
PEER_LINES_PER_MINUTE = 256

# Another local program: the shell user, as the daemon's user namespace shows it.
SHELL_USER = 2000
pytestmark = pytest.mark.skipif(os.geteuid() != 0,
                                reason="a connection of another uid takes root to make")
GAVE_WAY = re.compile(r"^phone sessions at their bound of 32: (\d+) connection\(s\) gave way, "
                      r"the oldest unserved first$")
BOUND_SESSIONS, WINDING_DOWN = 32, 16


def test_each_connection_is_logged_with_its_uid(sim, kelpd_serve):
    relay = Phone(kelpd_serve).dial()
    other = Phone(kelpd_serve).dial(uid=SHELL_USER)
    kelpd_serve.wait_log(f"phone connection {relay.peer} from uid 0")
    kelpd_serve.wait_log(f"phone connection {other.peer} from uid {OVERFLOW_UID}")
    for uid, shown in [(None, 0), (SHELL_USER, OVERFLOW_UID)]:
        launcher = kelpd_serve.connect(47801, uid=uid)  # still open when the daemon looks
        port = launcher.getsockname()[1]
        kelpd_serve.wait_log(f"control connection 127.0.0.1:{port} from uid {shown}")
        launcher.close()


def projecting_owner(d):
    owner = Phone(d, phone_id="PIXEL-7-0042").dial()
    owner.set_up()
    owner.project()
    d.wait_log("<- ConnectStatus status=Some(0) ip=None hint=None")
    return owner


def redial(owner):
    """The owner's phone dials again while it projects: it is served at once."""
    owner.hang_up()
    owner.dial()
    owner.set_up()
    owner.ping()


def test_a_program_served_once_cannot_take_the_projecting_phones_place(sim, kelpd_serve):
    program = Phone(kelpd_serve, phone_id="LOCAL-PROGRAM-0001").dial(uid=SHELL_USER)
    program.set_up()  # no phone holds Android Auto yet: it is served
    owner = projecting_owner(kelpd_serve)

    program.report_connected(0)
    kelpd_serve.wait_log(f"not taken as the projecting phone ({program.peer}): another phone "
                         "was served after it")
    redial(owner)
    assert not any(m.startswith("another phone") for m in sim.log_messages())


def flood_of_short_sessions(d, stop):
    """A program of another uid connecting and hanging up in a loop until `stop`."""
    count = 0
    while not stop.is_set():
        d.connect(uid=SHELL_USER).close()
        count += 1
    return count


def test_sessions_are_bounded_and_the_owners_phone_is_served_while_a_program_holds_and_floods(
        sim, daemon):
    quick_head_unit(sim)
    # The limit at which 125 held sessions once refused the owner's phone.
    d = daemon(prefix=["prlimit", "--nofile=512:512"])
    d.wait_log(lambda m: m.startswith(BANNER[:20]))
    owner = projecting_owner(d)
    base_fds, base_threads = resting_usage(d.pid)

    # Held channels of a phone that is not the projecting one: each left waiting.
    held = []
    for _ in range(150):
        p = Phone(d, phone_id="LOCAL-PROGRAM-0001").dial(uid=SHELL_USER)
        held.append(p)
        if p.read(timeout=5) is not None:
            p.answer_version()
    assert thread_count(d.pid) <= base_threads + 2 * (BOUND_SESSIONS + WINDING_DOWN)
    assert descriptor_count(d.pid) <= base_fds + 4 * (BOUND_SESSIONS + WINDING_DOWN) + 8

    stop = threading.Event()
    flood = threading.Thread(target=flood_of_short_sessions, args=(d, stop))
    flood.start()
    try:
        redial(owner)
    finally:
        stop.set()
        flood.join()
    owner.ping()  # the projecting phone's channel did not give way
    gave_way = d.wait_log(GAVE_WAY.match, what="the count of a spell at the bound")
    assert int(GAVE_WAY.match(gave_way).group(1)) >= 150 - BOUND_SESSIONS
    for p in held:
        p.hang_up()


@pytest.mark.skipif(os.environ.get("KELPD_SANITIZED") == "thread",
                    reason="tens of thousands of frames take TSan's kelpd too long")
@pytest.mark.parametrize("kind", ["InfoRequest", "ConnectStatus", "short sessions"])
def test_a_flood_leaves_the_history_and_the_owners_lines_in_place(sim, kelpd_serve, kind):
    program = Phone(kelpd_serve).dial(uid=SHELL_USER)
    program.set_up()  # served before the owner's phone came
    owner = projecting_owner(kelpd_serve)
    road = sim.log_messages()
    began = time.monotonic()

    if kind == "short sessions":
        flooded = 3000
        for _ in range(flooded):
            kelpd_serve.connect(uid=SHELL_USER).close()
    else:
        flooded = 20_000
        frame = (wire.encode_frame(wire.IDS["InfoRequest"], b"") if kind == "InfoRequest"
                 else wire.encode_frame(wire.IDS["ConnectStatus"], b"\x08\x00"))
        program.sock.sendall(frame * flooded)
        if kind == "InfoRequest":  # every one is answered: read them off
            for _ in range(flooded):
                program.expect("InfoResponse")
        program.ping()
        program.hang_up()
        kelpd_serve.wait_log(lambda m: re.fullmatch(
            rf"\d+ more line\(s\) of connection {program.peer} not logged", m),
            what="the count of the program's lines not logged")
    redial(owner)
    owner_peer = owner.peer
    owner.hang_up()
    kelpd_serve.wait_log(f"session end ({owner_peer})")

    log = sim.log_messages()
    assert not sim.work("kelpd.log.1").exists()
    assert log[:len(road)] == road and road[0] == BANNER
    others = [m for m in log[len(road):] if owner_peer not in m]
    # The program's connections have PEER_LINES_PER_MINUTE lines a minute under its uid, and
    # as many again under the unknown owner of those closed before kelpd asked (a loaded
    # machine asks late); a slow machine's flood may span more than one minute.
    minutes = int((time.monotonic() - began) // 60) + 1
    assert len(others) < 144 + 2 * PEER_LINES_PER_MINUTE * minutes, \
        f"{len(others)} lines for {flooded} {kind} in {minutes} minute(s)"
    mine = [m for m in log if owner_peer in m]
    assert mine[:2] == [f"session start from shim {owner_peer}",
                        f"phone connection {owner_peer} from uid 0"]
    assert mine[-1] == f"session end ({owner_peer})"
