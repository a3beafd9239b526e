"""Situations of a serving daemon that the watchers' tests start from: a hotspot left up
with a phone on Android Auto (so that `serve` adopts it), the owner switching client
Wi-Fi on, a phone channel held open without speaking, and waits on what happened since
a point in a test."""

import contextlib
import re
import socket
import time
from pathlib import Path

from kelpsim import hotspot
from kelpsim.androidauto import AndroidAuto
from kelpsim.daemon import run_command
from kelpsim.waiting import BOUND, eventually

ADOPTED = "adopting running AP with a live Android Auto session"
WPA_PENDING = "/sim/state/" + hotspot.WPA_PROP + ".pending"

# Commands of the daemon's probes as the calls log shows them.
STATUS = "hostapd_cli -p /data/local/tmp/kelp/ctrl -i wlan0 status"
WPA = "getprop init.svc.wpa_supplicant"
CHECK = f"iptables -C {hotspot.PORT_RULE}"
INSERT = f"iptables -I {hotspot.PORT_RULE}"


def trigger(root):
    """The TCP mode trigger as the calls log shows it, from the build's settings."""
    s = root.settings
    return (f"{s['start_service_word']} -n {s['aa_package']}/.AndroidAutoService"
            f" -a {s['aa_package']}.ui.{s['action_suffix']}")


def trigger_logged(root):
    """The event log line of the trigger, with the simulated application's answer."""
    package, suffix = root.settings["aa_package"], root.settings["action_suffix"]
    return (f"$ {trigger(root)} -> 0: Starting service: Intent {{ act={package}.ui.{suffix}"
            f" cmp={package}/.AndroidAutoService }}")


def leave_hotspot_up(root, patched=True):
    """An earlier `ap-up` left the hotspot running and a phone holds Android Auto over
    it, so that the next `serve` adopts the hotspot."""
    made = run_command(root, ["ap-up"])
    assert made.returncode == 0, made.stderr.decode()
    aa = AndroidAuto(root)
    aa.set_patched(patched)
    aa.connect_phone()


def owner_turns_wifi_on(root, after_reads):
    """The owner switches client Wi-Fi on: the setting at once, wpa_supplicant as seen by
    getprop only after `after_reads` more reads of its state."""
    root.write("/sim/state/settings/global/wifi_on", "1")
    root.write(WPA_PENDING, f"{after_reads} running")


# The line that names the uid of each connection to a loopback port.
CONNECTION_UID = re.compile(r"^(phone|control) connection \S* from uid \S+$")


class Since:
    """Event log messages (without the uid line of each connection) and fake programs'
    calls from now on."""

    def __init__(self, root):
        self.root = root
        root.clear_calls()
        self.mark = len(root.log_messages())

    def log(self):
        return [m for m in self.root.log_messages()[self.mark:] if not CONNECTION_UID.match(m)]

    def calls(self):
        return self.root.calls()

    def wait(self, daemon, message, count=1, timeout=BOUND):
        """Waits until `message` has been logged `count` times since the mark."""
        def logged():
            if self.log().count(message) >= count:
                return True
            daemon.check_running(repr(message))
            return False
        eventually(logged, f"{message!r} logged {count}x", timeout,
                   explain=lambda: "since the mark:\n" + "\n".join(self.log()))



def listening(daemon, port):
    """A socket listens on 127.0.0.1:port in the daemon's network namespace."""
    local = "0100007F:%04X" % port
    with contextlib.suppress(OSError):
        for line in Path(f"/proc/{daemon.pid}/net/tcp").read_text().splitlines()[1:]:
            fields = line.split()
            if fields[1] == local and fields[3] == "0A":
                return True
    return False


def serving(daemon, timeout=BOUND):
    """Waits until the daemon listens on both ports: its start-up is over and all its
    threads run (the control port's is the last to start). Returns the daemon."""
    eventually(lambda: listening(daemon, 47800) and listening(daemon, 47801),
               "kelpd listening on 47800 and 47801", timeout)
    return daemon


def hold_channel(daemon):
    """A phone channel to the session port that never says anything."""
    eventually(lambda: listening(daemon, 47800), "kelpd listening on 47800")
    return daemon.connect(47800)


def hung_up(channel, timeout=BOUND):
    """True when the daemon closes `channel` within `timeout`, reading and dropping what
    it sends meanwhile; False when it is still open then."""
    deadline = time.monotonic() + timeout
    while (left := deadline - time.monotonic()) > 0:
        channel.settimeout(left)
        try:
            if not channel.recv(4096):
                return True
        except socket.timeout:
            return False
        except ConnectionResetError:
            return True
    return False
