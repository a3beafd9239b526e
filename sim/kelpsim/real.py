"""The simulated head unit with the head unit's real programs where Debian has them: mksh
as /system/bin/sh, the static busybox, ip, iptables (legacy backend) and dnsmasq, plus
hostapd's configuration parser in front of the simulated radio (sim/fakes/real, the fake
hostapd). They act only inside namespaces that the test makes:

- the daemon's user, network, PID and mount namespaces, whose PID 1 is a shell that
  reaps orphans as init does (dnsmasq detaches), and whose user namespace maps more than
  root, so that dnsmasq can drop its privileges;
- the phone's network namespace, holding eth0, the far end of a veth pair whose near end
  is the daemon's wlan0. A real DHCP client (busybox udhcpc) takes its lease there.

Every call of a real program is in the calls log as with the fakes, and in sim/real.log
with its exit status and output."""

import os
import re
import signal
import subprocess
from pathlib import Path

from kelpsim.daemon import Daemon, Namespaces, empty_namespace
from kelpsim.phone import Phone, PhoneError
from kelpsim.waiting import BOUND, eventually

AP_IF, PHONE_IF = "wlan0", "eth0"
IPTABLES = "/usr/sbin/iptables-legacy"
PROGRAMS = ["/bin/mksh", "/bin/busybox", "/usr/sbin/ip", IPTABLES, "/usr/sbin/dnsmasq",
            "/usr/sbin/hostapd"]
# Root stays root; the other ids of the namespace are ids no one uses here.
ID_MAP = "0 0 1\n1 100001 65535\n"
_AWAIT_MAP = 'while [ -z "$(cat /proc/self/uid_map)" ]; do sleep 0.01; done; exec "$@"'
_INNER = ('ip link set lo up || exit 1; '
          # dnsmasq logs to syslog: keep its lines off the machine's log.
          '[ ! -S /dev/log ] || mount --bind /dev/null /dev/log || exit 1; n=0; '
          f'until ip link show {AP_IF} >/dev/null 2>&1; do '
          '[ $((n += 1)) -le 500 ] || exit 1; sleep 0.01; done; '
          # A background job's standard input would be /dev/null: hand on the shell's.
          'exec 3<&0; "$@" <&3 3<&- & wait $!')
# PID 1 that stays when its program ends, reaping what it adopts, as a unit's init does
# (an installer stops kelpd serve and starts another).
_LASTING = _INNER + '; while :; do sleep 1 & wait $!; done'
_UDHCPC_SCRIPT = r"""#!/bin/sh
# What udhcpc learnt, for the test; the phone's namespace keeps no address.
[ "$1" = bound ] || exit 0
printf 'ip=%s\nsubnet=%s\nrouter=%s\ndns=%s\nlease=%s\nserverid=%s\n' \
    "$ip" "$subnet" "$router" "$dns" "$lease" "$serverid" > "$LEASE_FILE"
"""


def missing_programs():
    return [p for p in PROGRAMS if not os.access(p, os.X_OK)]


def _ns(pid, kind):
    return os.readlink(f"/proc/{pid}/ns/{kind}")


def run_in_netns(pid, argv, **kw):
    """Runs `argv` here, as this process's user, in the network namespace of `pid`."""
    return subprocess.run(["nsenter", f"--net=/proc/{pid}/ns/net", "--", *argv],
                          capture_output=True, text=True, timeout=2 * BOUND, **kw)


def _checked(result):
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(result.args)} -> {result.returncode}: "
                           f"{result.stdout}{result.stderr}")
    return result.stdout


class PhoneNetwork:
    """The phone's network namespace; `attach` gives it the far end of a daemon's wlan0."""

    def __init__(self, root, secs=600):
        self.root = root
        self.holder = empty_namespace(root, secs)

    def start(self):
        self.holder.start()
        return self

    def stop(self):
        self.holder.stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def attach(self, pid):
        """wlan0 in the network namespace of `pid`, its peer eth0 here, up."""
        _checked(run_in_netns(pid, ["ip", "link", "add", AP_IF, "type", "veth", "peer", "name",
                                PHONE_IF, "netns", str(self.holder.pid)]))
        _checked(run_in_netns(self.holder.pid, ["ip", "link", "set", PHONE_IF, "up"]))

    def lease(self, timeout=20):
        """A DHCP lease for eth0 from whatever serves the hotspot, by the real busybox
        udhcpc: its fields (ip, subnet, router, dns, lease, serverid; empty when not
        given), or None when no server answered."""
        script = self.root.path / "sim/udhcpc.script"
        script.write_text(_UDHCPC_SCRIPT)
        script.chmod(0o755)
        lease_file = self.root.path / "sim/lease"
        lease_file.unlink(missing_ok=True)
        got = run_in_netns(self.holder.pid, [
            "/bin/busybox", "udhcpc", "-f", "-q", "-n", "-i", PHONE_IF, "-t", str(timeout),
            "-T", "1", "-s", str(script)], env=dict(os.environ, LEASE_FILE=str(lease_file)))
        (self.root.path / "sim/udhcpc.log").write_text(got.stdout + got.stderr)
        if got.returncode != 0 or not lease_file.exists():
            return None
        return dict(line.split("=", 1) for line in lease_file.read_text().splitlines())


class MappedNamespaces(Namespaces):
    """As Namespaces, with a user namespace whose ids are ID_MAP: root, and ids of the unit's
    other users (a program's dropped privileges, the shell user)."""

    def command(self):
        return ["unshare", "--user", "--", "/bin/sh", "-c", _AWAIT_MAP, "sh",
                "unshare", "-npf", "--mount-proc", "--kill-child", "/bin/sh", "-c", self.inner,
                "sh"]

    def launched(self, proc):
        write_id_map(proc)
        _await_namespace(proc, "net")


class RealNamespaces(MappedNamespaces):
    """The namespaces of a program on the real programs' head unit (see the module's
    note); its wlan0 is linked to `phone_net`."""

    def __init__(self, phone_net, lasting=False):
        """`lasting`: their PID 1 outlives the program (see _LASTING)."""
        self.phone_net = phone_net
        self.inner = _LASTING if lasting else _INNER

    def launched(self, proc):
        super().launched(proc)
        self.phone_net.attach(proc.pid)

    def enter(self, pid):
        # All of them: the real busybox of a command run beside the daemon must see the
        # daemon's processes, never the machine's.
        return ["nsenter", "-t", str(pid), "--user", "--net", "--pid", "--mount", "--"]


def write_id_map(proc):
    """Gives `proc` (MappedNamespaces' unshare, waiting for it) its ids: ID_MAP."""
    _await_namespace(proc, "user")
    for name in ("uid_map", "gid_map"):
        Path(f"/proc/{proc.pid}/{name}").write_text(ID_MAP)


def _await_namespace(proc, kind):
    """Waits until `proc` (unshare) is in a namespace of that kind of its own."""
    mine = _ns("self", kind)

    def moved():
        if proc.poll() is not None:
            raise RuntimeError(f"unshare exited with {proc.returncode}")
        return _ns(proc.pid, kind) != mine
    eventually(moved, f"a {kind} namespace of its own")


def real_root_refusal():
    """Why this process cannot write the namespaces' id map (ID_MAP), or None: the map
    needs ids up to 165535 of this user namespace, which the machine's root has and a
    container's or unshare's root mostly has not."""
    lines = [line.split() for line in Path("/proc/self/uid_map").read_text().splitlines()]
    if os.geteuid() == 0 and any(int(inner) == 0 and int(count) > 165535
                                 for inner, _, count in lines):
        return None
    mapped = "; ".join(" ".join(line) for line in lines)
    return ("real root is needed: the namespaces give dnsmasq user ids of its own (1 to "
            "65535 mapped to 100001 and up), which only the machine's own root may map; "
            + ("this root is one of a user namespace (a container or unshare), whose ids are "
               f"{mapped!r}" if os.geteuid() == 0 else f"this is user {os.geteuid()}")
            + "; run it as the machine's root (sudo)")


def kernel_refusal(root):
    """None when this kernel lets the namespaces above be made and used as the real
    programs need (real root for the id map, a veth pair, iptables and a nested network
    namespace inside them); else what it refused."""
    if why := real_root_refusal():
        return why
    probe = (f"XTABLES_LOCKFILE={root.path}/sim/probe.lock {IPTABLES} -S INPUT >/dev/null && "
             f"ip link set {AP_IF} up && unshare -n true")
    net = PhoneNetwork(root)
    try:
        net.start()
    except (OSError, RuntimeError, TimeoutError) as e:
        return f"{e}: {net.holder.stderr().strip()}"
    with net:
        namespaces = RealNamespaces(net)
        proc = subprocess.Popen(namespaces.command() + ["/bin/sh", "-c", probe],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        try:
            namespaces.launched(proc)
            out, _ = proc.communicate(timeout=2 * BOUND)
            failed = proc.returncode != 0 and "iptables, ip or unshare inside them failed"
        except (OSError, RuntimeError, TimeoutError) as e:
            proc.kill()
            out, _ = proc.communicate()
            failed = str(e)
    return f"{failed}: {out.strip()}" if failed else None


def real_daemon(root, phone_net, args=("serve",), program=None, lasting=False):
    return Daemon(root, args, program=program,
                  namespaces=RealNamespaces(phone_net, lasting=lasting))


def wlan0_addresses(pid):
    """The addresses on wlan0 in the network namespace of `pid`, as `ip -br addr` shows."""
    fields = _checked(run_in_netns(pid, ["ip", "-br", "addr", "show", "dev", AP_IF])).split()
    return fields[2:]


def input_rules(root, pid):
    """The rules of `iptables -S INPUT` in the network namespace of `pid`, by the same
    iptables, without the chain's policy line."""
    env = dict(os.environ, XTABLES_LOCKFILE=str(root.path / "sim/xtables.lock"))
    lines = _checked(run_in_netns(pid, [IPTABLES, "-S", "INPUT"], env=env)).splitlines()
    return [line for line in lines if not line.startswith("-P ")]


def processes(pid, name):
    """Pids of the processes called `name` in the PID namespace of `pid`."""
    found = []
    proc = Path(f"/proc/{pid}/root/proc")
    for entry in os.listdir(proc):
        try:
            if entry.isdigit() and (proc / entry / "comm").read_text().strip() == name:
                found.append(int(entry))
        except OSError:
            pass  # ended meanwhile
    return sorted(found)


def kill_in_namespace(pid, ns_pid):
    """SIGKILLs the process numbered `ns_pid` in the PID namespace of `pid` (a process
    of the test's own namespaces, found by that number there, never by name)."""
    own = _ns(pid, "pid")
    for status in Path("/proc").glob("[0-9]*/status"):
        try:
            if _ns(status.parent.name, "pid") != own:
                continue
            nspid = next(line for line in status.read_text().splitlines()
                         if line.startswith("NSpid:")).split()[-1]
        except (OSError, StopIteration):
            continue
        if int(nspid) == ns_pid:
            os.kill(int(status.parent.name), signal.SIGKILL)
            return
    raise ProcessLookupError(f"no process {ns_pid} in the namespace of {pid}")


def real_calls(root):
    """Every call of a real program: (command line, exit status, output lines)."""
    f = root.path / "sim/real.log"
    calls = []
    for line in (f.read_text().splitlines() if f.exists() else []):
        if line.startswith("  | "):
            calls[-1][2].append(line[4:])
        else:
            command, status = line.rsplit(" -> ", 1)
            calls.append((command, int(status), []))
    return calls


def _plain(command, status, output):
    """A call that went well, or one whose failure is the plain answer of a check or a
    search that found nothing."""
    if status == 0:
        return True
    if command.startswith("iptables -C "):
        return status == 1 and output == ["iptables: Bad rule (does a matching rule exist in "
                                          "that chain?)."]
    if command.startswith("busybox killall "):
        return all(re.fullmatch(r"killall: \S+: no process killed", line) for line in output)
    return command.startswith("busybox pidof ") and status == 1 and not output


def complaints(root):
    """Calls of real programs that failed, but for the plain answers of a check or a
    search that finds nothing."""
    return [c for c in real_calls(root) if not _plain(*c)]


def parsed_confs(root):
    """The hostapd.conf files that the real hostapd parser read, in order, as lines."""
    return [(root.path / f"sim/parsed.{n}.conf").read_text().splitlines()
            for n in range(int(root.knob("parsed", "0")))]


class RealPhone(Phone):
    """A phone that joins over the veth link: it sees the head unit's real addresses and
    takes its lease from the real dnsmasq with a real DHCP client."""

    def __init__(self, daemon, phone_net, **kw):
        super().__init__(daemon, **kw)
        self.phone_net = phone_net
        self.lease = None

    def head_unit_addresses(self):
        return wlan0_addresses(self.daemon.pid)

    def take_lease(self):
        self.lease = self.phone_net.lease()
        if self.lease is None:
            raise PhoneError("no DHCP lease on the hotspot:\n"
                             + (self.root.path / "sim/udhcpc.log").read_text())
        self.ip = self.lease["ip"]
