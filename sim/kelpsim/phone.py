"""A simulated phone that wants wireless Android Auto. It dials the daemon's session port
as the head unit's relay does for a real phone's setup channel, plays the phone's side of
the wireless setup through the protobuf peer (kelpsim.wire), and, once told where to go,
joins the hotspot and connects to Android Auto in the simulated head unit.

The phone checks what it is told against the head unit: it can join only a hotspot that
runs with the network name and passphrase of its InfoResponse, and it can connect only to
an Android Auto that listens on the port of its StartRequest."""

import socket
import struct
import time

from kelpsim import hotspot, wire
from kelpsim.androidauto import AA_PORT, HEAD_UNIT_IP, AndroidAuto
from kelpsim.build import program_version
from kelpsim.waiting import BOUND

pb = wire.pb
SESSION_PORT = 47800
# The first lines of `kelpd serve`: SERVING, then what it found of Android Auto's patch.
SERVING = f"kelpd {program_version()} serving on 127.0.0.1:{SESSION_PORT}"
BANNER = SERVING + " (patched=true)"


class PhoneError(AssertionError):
    """The daemon did not behave as a phone expects."""


class Phone:
    """One phone's setup channel to a running daemon (kelpsim.Daemon)."""

    def __init__(self, daemon, phone_id=None, ip="192.168.43.10", mac="5a:0e:7c:11:22:33"):
        self.daemon = daemon
        self.root = daemon.root
        self.phone_id = phone_id
        self.ip = ip
        self.mac = mac
        self.sock = None
        self.stream = None
        self.peer = None
        self.start_request = None
        self.info_response = None

    # --- the channel -----------------------------------------------------------------

    def dial(self, timeout=BOUND, uid=None):
        """Opens the channel, as the relay does, or as the program of `uid` does."""
        self.sock = self.daemon.connect(SESSION_PORT, timeout=timeout, uid=uid)
        self.stream = wire.FrameStream(self.sock)
        host, port = self.sock.getsockname()
        self.peer = f"{host}:{port}"  # how the daemon names this channel in its log
        return self

    def hang_up(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None

    def reset(self):
        """Hangs up abruptly (a reset rather than an orderly close), as a phone that went
        out of range: the daemon's next send on the channel fails."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.hang_up()

    # --- what the daemon sends ---------------------------------------------------------

    def read(self, timeout=BOUND):
        """The next (name, message) from the daemon; None once it closed the channel."""
        return self.stream.read_message(timeout)

    def expect(self, name, timeout=BOUND):
        """The next message, which must be `name`; remembers StartRequest and InfoResponse."""
        got = self.read(timeout)
        if got is None:
            raise PhoneError(f"channel closed while expecting {name}")
        if got[0] != name:
            raise PhoneError(f"expected {name}, got {got[0]}: {got[1]}")
        if name == "StartRequest":
            self.start_request = got[1]
        elif name == "InfoResponse":
            self.info_response = got[1]
        return got[1]

    def expect_closed(self, timeout=BOUND):
        """Waits for the daemon to close the channel; it must send nothing more first."""
        got = self.read(timeout)
        if got is not None:
            raise PhoneError(f"expected the channel to close, got {got[0]}: {got[1]}")

    # --- what the phone sends -----------------------------------------------------------

    def answer_version(self, major=1, minor=7, status=0):
        self.stream.send(pb.VersionResponse(major=major, minor=minor, status=status,
                                            **self._id()))

    def request_info(self):
        self.stream.send(pb.InfoRequest())

    def ping(self, payload=b"\x08\x2a", timeout=BOUND):
        """Sends a PingRequest and checks that the very next frame answers it. So it also
        shows that nothing else was sent before the answer."""
        self.stream.send(wire.IDS["PingRequest"], payload)
        frame = self.stream.read_frame(timeout)
        if frame != (wire.IDS["PingResponse"], payload):
            raise PhoneError(f"ping {payload!r} answered with {frame!r}")

    def report_connected(self, status=0, hint=None):
        """ConnectStatus: how the phone's connection to Android Auto went (0: it works)."""
        self.stream.send(pb.ConnectStatus(status=status, **({"hint": hint} if hint else {})))

    def report_started(self, status=0, ip=None):
        self.stream.send(pb.StartResponse(status=status, ip=ip or self.ip))

    def _id(self):
        return {} if self.phone_id is None else {"phone_id": self.phone_id}

    # --- the whole wireless setup -------------------------------------------------------

    def set_up(self, timeout=2 * BOUND):
        """The usual road: VersionRequest, answer it and ask for the network, then
        StartRequest and InfoResponse. Returns the InfoResponse."""
        self.expect("VersionRequest")
        self.answer_version()
        self.request_info()
        self.expect("StartRequest", timeout)
        return self.expect("InfoResponse")

    def join(self):
        """Joins the hotspot named in the InfoResponse, takes a DHCP lease and connects to
        Android Auto where the StartRequest said."""
        self._join_hotspot()
        self._connect_android_auto()

    def project(self):
        """Joins, and tells the daemon that Android Auto works (ConnectStatus 0)."""
        self.join()
        self.report_connected(0)

    def _join_hotspot(self):
        info = self.info_response
        if info is None:
            raise PhoneError("no InfoResponse: the phone does not know which network to join")
        state = self.root.file("/sim/state")
        if not (state / "proc/hostapd").exists() or "state=ENABLED" not in (
                state / "hostapd_status").read_text():
            raise PhoneError(f"no access point is running for {info.ssid}")
        conf = dict(line.split("=", 1) for line in
                    self.root.work("hostapd.conf").read_text().splitlines() if "=" in line)
        if (conf.get("ssid"), conf.get("wpa_passphrase")) != (info.ssid, info.key):
            raise PhoneError(f"the hotspot runs {conf.get('ssid')!r} with another passphrase "
                             f"than the InfoResponse's {info.ssid!r}")
        if f"{HEAD_UNIT_IP}/24" not in self.head_unit_addresses():
            raise PhoneError("the head unit has no address on the hotspot")
        self.take_lease()

    def head_unit_addresses(self):
        """The head unit's addresses on wlan0."""
        return hotspot.addresses(self.root)

    def take_lease(self):
        """The phone's DHCP lease: here, written as the DHCP server would, when one runs."""
        if not self.root.file("/sim/state/proc/dnsmasq").exists():
            raise PhoneError("no DHCP server answers on the hotspot")
        expiry = int(time.time()) + 12 * 3600
        with self.root.work("dnsmasq.leases").open("a") as leases:
            leases.write(f"{expiry} {self.mac} {self.ip} phone *\n")

    def _connect_android_auto(self):
        start = self.start_request
        if start is None or (start.ip, start.port) != (HEAD_UNIT_IP, AA_PORT):
            raise PhoneError(f"StartRequest does not point at Android Auto: {start}")
        aa = AndroidAuto(self.root)
        if not aa.listening():
            raise PhoneError(f"Android Auto does not listen on {start.ip}:{start.port}")
        aa.connect_phone(ip=self.ip)

    def leave(self):
        """The phone stops projecting: its TCP connection to Android Auto goes."""
        AndroidAuto(self.root).disconnect_phones()


def quick_head_unit(root):
    """A head unit on which a phone is served at once: Android Auto patched and opening
    its port right after the trigger, client Wi-Fi off (nothing to wait for when the
    hotspot takes the radio), hostapd enabling at its first poll."""
    aa = AndroidAuto(root)
    aa.set_patched(True)
    aa.answer_trigger(listen_after=0.05, end_after=0.05)
    hotspot.set_client_wifi(root, False)
    return aa


def assert_in_order(messages, expected):
    """Every line of `expected` appears in `messages` in that order (others may come
    between them)."""
    rest = iter(messages)
    for line in expected:
        if not any(m == line for m in rest):
            raise AssertionError(f"log line {line!r} missing or out of order in:\n"
                                 + "\n".join(messages))
