"""The head unit's Android Auto application as the simulated head unit shows it: its
sockets as lines of the kernel's TCP tables, its two processes under /proc, the patch
marker inside the application, and the USB devices that tell a phone on the cable.
The fake `am` (sim/fakes/am) plays the application's answer to the TCP mode trigger."""

import contextlib
import os
import shutil
import struct

from kelpsim.waiting import eventually

AA_PORT = 5288
ANY4 = "00000000"
ANY6 = "0" * 32
HEAD_UNIT_IP = "192.168.43.1"
TCP_HEADER = ("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid"
              "  timeout inode\n")
TCP6_HEADER = ("  sl  local_address                         remote_address                      "
               "  st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n")
CONNECTED = ("01", "02", "03")
USB_DEVICES = "/sys/bus/usb/devices"
PHONE_VENDOR = "18d1"
PHONE_PORT = "1-1.2"
# Pids of the simulated processes: far above what a test's PID namespace reaches.
MAIN_PID, LOGOUT_PID = 31001, 31002
DEFAULT_GROUPS = "1003 3003"


def populate(root):
    """The state of a head unit just switched on: empty TCP tables, the application
    running with network permission but not patched, USB hubs and no phone."""
    root.write("/proc/net/tcp", TCP_HEADER)
    root.write("/proc/net/tcp6", TCP6_HEADER)
    root.set_knob("aa_package", root.settings["aa_package"])
    root.set_knob("aa_action_suffix", root.settings["action_suffix"])
    aa = AndroidAuto(root)
    aa.run()
    aa.set_patched(False)
    for entry, vendor in (("usb1", "1d6b"), ("1-0:1.0", None), ("1-1", "0424"), ("1-1:1.0", None),
                          ("usb2", "1d6b"), ("2-0:1.0", None)):
        aa.add_usb_device(entry, vendor)


def table_address(ip, family):
    """An IPv4 address as the kernel prints it in tcp (or, mapped, in tcp6)."""
    packed = bytes(int(p) for p in ip.split("."))
    v4 = "%08X" % struct.unpack("<I", packed)[0]
    return v4 if family == 4 else "0000000000000000FFFF0000" + v4


def is_aa_socket(fields, states):
    """A table line's fields: a socket on local port 5288 in one of `states`."""
    return len(fields) >= 5 and fields[1].endswith(":%04X" % AA_PORT) and fields[3] in states


class AndroidAuto:
    """Controller of the simulated Android Auto application on a SimRoot."""

    def __init__(self, root):
        self.root = root
        self.package = root.settings["aa_package"]

    # --- TCP sockets ---------------------------------------------------------------

    def _table(self, family):
        return self.root.file("/proc/net/tcp" if family == 4 else "/proc/net/tcp6")

    @contextlib.contextmanager
    def _tables(self):
        """Holds the lock the fake `am` takes for its own edits."""
        lock = self.root.path / "sim/state/tcp.lock"

        def taken():
            with contextlib.suppress(FileExistsError):
                lock.mkdir()
                return True
            return False
        eventually(taken, f"{lock} free")
        try:
            yield
        finally:
            lock.rmdir()

    def _edit(self, family, keep=lambda fields: True, add=None):
        path = self._table(family)
        lines = path.read_text().splitlines(keepends=True) if path.exists() else []
        header = lines[0] if lines else (TCP_HEADER if family == 4 else TCP6_HEADER)
        rows = [l for l in lines[1:] if keep(l.split())]
        if add:
            rows.append(f"{len(rows):4d}: {add}\n")
        tmp = path.with_name(path.name + ".new")
        tmp.write_text(header + "".join(rows))
        os.replace(tmp, path)

    def _sockets(self, states):
        found = []
        for family in (4, 6):
            path = self._table(family)
            if path.exists():
                lines = path.read_text().splitlines()[1:]
                found += [line for line in lines if is_aa_socket(line.split(), states)]
        return found

    def listen(self, family=6, waiting=0):
        """The app listens on 5288; `waiting` connections wait to be accepted."""
        local = (ANY4 if family == 4 else ANY6) + ":%04X" % AA_PORT
        remote = (ANY4 if family == 4 else ANY6) + ":0000"
        with self._tables():
            self._edit(family, add=f"{local} {remote} 0A 00000000:{waiting:08X} 00:00000000 "
                                   "00000000 10052        0 52880 1 0000000000000000 100 0 0 10 0")

    def stop_listening(self):
        self._remove(("0A",))

    def connect_phone(self, ip="192.168.43.10", port=50000, state="01", family=6):
        """A phone's TCP connection to Android Auto on 5288."""
        local = table_address(HEAD_UNIT_IP, family) + ":%04X" % AA_PORT
        remote = table_address(ip, family) + ":%04X" % port
        with self._tables():
            self._edit(family, add=f"{local} {remote} {state} 00000000:00000000 02:000A3E2C "
                                   "00000000 10052        0 52881 2 0000000000000000 20 4 30 10 -1")

    def disconnect_phones(self):
        self._remove(CONNECTED)

    def _remove(self, states):
        with self._tables():
            for family in (4, 6):
                if self._table(family).exists():
                    self._edit(family, lambda fields: not is_aa_socket(fields, states))

    def listening(self):
        return bool(self._sockets(("0A",)))

    def connected(self):
        return bool(self._sockets(CONNECTED))

    def answer_trigger(self, listen_after=1, end_after=0.3, family=6):
        """How the fake `am` answers the trigger: seconds until the app listens and until
        it ends a phone's connection (None: never), and the table of its listener."""
        self.root.set_knob("aa_listen_delay", "never" if listen_after is None else listen_after)
        self.root.set_knob("aa_end_delay", "never" if end_after is None else end_after)
        self.root.set_knob("aa_family", family)

    # --- processes -------------------------------------------------------------------

    def run(self, groups=DEFAULT_GROUPS):
        """The main and the ":logoutprocess" processes, with the main one's "Groups:"."""
        for pid, name, proc_groups in ((MAIN_PID, self.package, groups),
                                       (LOGOUT_PID, self.package + ":logoutprocess", "1003")):
            self.root.write(f"/proc/{pid}/cmdline", name.encode() + b"\0")
            self.root.write(f"/proc/{pid}/status", (
                f"Name:\t{name[-15:]}\nUmask:\t0077\nState:\tS (sleeping)\nTgid:\t{pid}\n"
                f"Pid:\t{pid}\nPPid:\t1\nUid:\t10052\t10052\t10052\t10052\n"
                f"Gid:\t10052\t10052\t10052\t10052\nFDSize:\t128\n"
                f"Groups:\t{proc_groups}{' ' if proc_groups else ''}\n"
                f"VmPeak:\t 1074376 kB\nThreads:\t42\n"))
            self.root.write(f"/sim/state/proc/{name}", str(pid))

    def stop(self):
        """The application is not running: its process entries are gone."""
        for pid, name in ((MAIN_PID, self.package), (LOGOUT_PID, self.package + ":logoutprocess")):
            shutil.rmtree(self.root.file(f"/proc/{pid}"), ignore_errors=True)
            self.root.file(f"/sim/state/proc/{name}").unlink(missing_ok=True)

    # --- patch marker ------------------------------------------------------------------

    def set_patched(self, patched=True):
        """The marker file with the patch's word at its offset, or with another word."""
        offset = int(self.root.settings["patch_marker_offset"])
        value = int(self.root.settings["patch_marker_value"])
        data = bytearray(offset + 4 + 64)
        data[offset:offset + 4] = struct.pack("<I", value if patched else value ^ 0xFFFFFFFF)
        self.root.write(self.root.settings["patch_marker_path"], bytes(data))

    # --- USB -----------------------------------------------------------------------------

    def add_usb_device(self, entry, vendor):
        """A device (with its vendor id) or, with vendor None, an interface entry; one that
        is there already stays as it is. The entry appears whole, as the kernel lists a
        device on its bus only once its attributes exist: a scan that finds it never reads
        an idVendor still being written."""
        d = self.root.file(f"{USB_DEVICES}/{entry}")
        if d.exists():
            return
        staged = self.root.path / "sim/state/usb-new" / entry
        staged.mkdir(parents=True)
        if vendor is None:
            (staged / "bInterfaceClass").write_text("09\n")
        else:
            (staged / "idVendor").write_text(vendor + "\n")
        d.parent.mkdir(parents=True, exist_ok=True)
        os.rename(staged, d)

    def plug_phone(self):
        self.add_usb_device(PHONE_PORT, PHONE_VENDOR)
        self.add_usb_device(PHONE_PORT + ":1.0", None)

    def unplug_phone(self):
        for entry in (PHONE_PORT, PHONE_PORT + ":1.0"):
            shutil.rmtree(self.root.file(f"{USB_DEVICES}/{entry}"), ignore_errors=True)
