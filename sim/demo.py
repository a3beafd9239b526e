#!/usr/bin/python3
"""The demo: the road of one phone on a simulated head unit. kelpd serve runs in its own
namespaces; a simulated phone dials its setup channel, is told where to go, joins the
hotspot, projects, and hangs up. Lines marked "kelpd |" are kelpd's own event log, lines
marked "phone |" what the phone sees and does.

  --idle     afterwards, let the phone leave Android Auto and wait the minute after which
             kelpd takes the hotspot down and gives the radio back to the client Wi-Fi.
  --real     the head unit's real programs where Debian has them (mksh, busybox, ip,
             iptables, dnsmasq, hostapd's parser; kelpsim.real): the phone takes its
             address from the real dnsmasq over a veth link, in namespaces of its own.
             They need the machine's real root (not a container's).
  --upgrade  instead, a patch upgrade: asked for on the head unit, tried while the store is
             down, then fetched from a local store and applied by the patch script.
  --keep     leave the simulated head unit's folder in place and print its path; remove it
             with `rm -rf` of that path when done."""

import argparse
import contextlib
import os
import sys
import tempfile
import textwrap
from pathlib import Path

from kelpsim import Daemon, SimRoot, hotspot, real
from kelpsim.androidauto import AndroidAuto
from kelpsim.netsim import NetPlace, TestAuthority
from kelpsim.phone import SERVING, Phone
from kelpsim.store import TestStore, patch_set
from kelpsim.waiting import eventually
from kelpsim.build import helper_program

PHONE_ID = "PIXEL-8-DEMO-4711"


class EventLog:
    """Shows kelpd's event log a piece at a time, in step with the story."""

    def __init__(self, root, label="kelpd"):
        self.root = root
        self.shown = 0
        self.label = label

    def show_until(self, line, timeout=60.0):
        """Prints the new lines up to the first that is `line` or starts with it."""
        def shown():
            messages = self.root.log_messages()
            for i in range(self.shown, len(messages)):
                if messages[i].startswith(line):
                    for m in messages[self.shown:i + 1]:
                        print(f"  {self.label} | " + textwrap.shorten(m, 120, placeholder=" ..."))
                    self.shown = i + 1
                    return True
            return False
        eventually(shown, f"kelpd logging {line!r}", timeout)


def step(text):
    print("\n" + textwrap.fill(text, 100), flush=True)


def phone_says(text):
    print(f"  phone | {text}", flush=True)


def head_unit(root, daemon):
    """What the head unit shows now, from its programs (simulated or real) and kernel
    files."""
    aa = AndroidAuto(root)
    yes_no = {True: "yes", False: "no"}
    wifi_on, supplicant = hotspot.client_wifi(root)
    if root.real:
        running = bool(real.processes(daemon.pid, "hostapd"))
        addresses = real.wlan0_addresses(daemon.pid)
        rules = real.input_rules(root, daemon.pid)
    else:
        running = bool(hotspot.process_pid(root, "hostapd"))
        addresses = hotspot.addresses(root)
    print(f"  head unit | hostapd running: {yes_no[running]}, "
          f"wlan0 {' '.join(addresses) or 'without address'}, client Wi-Fi "
          f"{'on' if wifi_on == '1' else 'off'} (wpa_supplicant {supplicant}); Android Auto "
          f"listening on 5288: {yes_no[aa.listening()]}, phone connected: {yes_no[aa.connected()]}")
    if root.real:
        print(f"  head unit | iptables -S INPUT: {'; '.join(rules) or 'no rule'}")


def story(root, daemon, phone, idle):
    log = EventLog(root)
    step("1. kelpd serve starts on the head unit. The client Wi-Fi is on; the head unit's "
         "Android Auto is patched for wireless use.")
    log.show_until(SERVING)
    head_unit(root, daemon)

    step("2. A phone asks for wireless Android Auto. The head unit's relay opens the phone's "
         "setup channel to kelpd on 127.0.0.1:47800; kelpd asks the phone for its version.")
    phone.dial()
    log.show_until("-> VersionRequest")
    v = phone.expect("VersionRequest").vehicle
    phone_says(f"<- VersionRequest: {v.car_make} {v.car_model} {v.car_year}, head unit "
               f"{v.unit_maker} {v.unit_model}")
    phone.answer_version(major=1, minor=7)
    phone.request_info()
    phone_says(f"-> VersionResponse 1.7 (phone id {PHONE_ID}), then InfoRequest: which network?")

    step("3. kelpd can serve it: no phone on USB, the owner has not paused wireless Android "
         "Auto, the app is patched and may use the network. It takes the radio from the "
         "client Wi-Fi, starts the hotspot (hostapd, addresses, dnsmasq, firewall), switches "
         "Android Auto into TCP mode, and tells the phone where to go.")
    log.show_until("-> InfoResponse")
    start = phone.expect("StartRequest", timeout=60)
    phone_says(f"<- StartRequest: Android Auto waits at {start.ip}:{start.port}")
    info = phone.expect("InfoResponse")
    phone_says(f"<- InfoResponse: join {info.ssid!r} (BSSID {info.bssid}, WPA2 passphrase of "
               f"{len(info.key)} characters)")
    head_unit(root, daemon)

    step("4. The phone joins the hotspot, takes a DHCP lease and connects to Android Auto "
         "over TCP; it tells kelpd that the connection works. The setup channel stays open: "
         "kelpd answers the phone's pings.")
    phone.join()
    phone_says(f"joined {info.ssid} with the passphrase; DHCP lease {phone.ip}; connected "
               f"to Android Auto at {start.ip}:{start.port}: projecting")
    phone.report_connected(0)
    phone_says("-> ConnectStatus 0: Android Auto works")
    log.show_until("<- ConnectStatus")
    phone.ping()
    phone_says("-> PingRequest, <- PingResponse")
    head_unit(root, daemon)

    step("5. The phone hangs up its setup channel; kelpd ends the session. (Would the same "
         "phone dial again while it projects, kelpd would tell it the same without touching "
         "the radio; another phone would be kept waiting.)")
    phone.hang_up()
    log.show_until("session end")

    if idle:
        step("6. The phone stops projecting. With no session and no phone on Android Auto "
             "for 60 s, kelpd takes the hotspot down and gives the radio back.")
        phone.leave()
        log.show_until("no phone for 60s; taking the AP down", timeout=90)
        log.show_until("$ svc wifi enable")
        head_unit(root, daemon)
    else:
        print("\nWith no session and no phone on Android Auto for 60 s, kelpd would take the "
              "hotspot down and switch the client Wi-Fi back on (scripts/demo --idle shows it).")


def upgrade_story(root, tmp):
    """Upgrade rounds as the daemon's retry thread makes them, one a minute; here the test
    driver makes them (with the minute shortened), since kelpd itself trusts only its
    built-in roots and the local store's certificate comes from a test authority."""
    log = EventLog(root, label="kelpd, test driver")
    driver = helper_program("driver/upgrade_driver")
    with NetPlace(root) as place:
        store = TestStore(root, place, TestAuthority(Path(tmp) / "ca"))
        root.install_patch_script()
        root.write("/sim/state/prop/ro.serialno", "HU7K-DEMO-0042")
        root.write("/sim/state/kelp_stdout", "androidauto: odex patched\n"
                   "phonecoordination: odex patched\nexternaldisplay: odex patched\n")

        def upgrade_round():
            place.run([driver, "retry", "1", store.url, store.ca_pem])

        step('Lines marked "kelpd, test driver |" are event log lines of the test-only '
             "upgrade driver (tests/driver/upgrade_driver): it makes the daemon's own retry "
             "rounds and upgrade runs, with the minute shortened and trusting the local "
             "store's test authority, which kelpd itself never trusts. On a head unit the "
             "same lines come from kelpd serve, once a minute, and from kelpd patches.")

        step("1. No patch state file on the head unit: no upgrade is wanted. A round of the "
             "upgrade retry looks and does nothing; the store is not asked.")
        upgrade_round()
        print(f"  store | {len(store.requests)} requests")

        step("2. An upgrade is asked for from outside: a text other than \"done\" goes into "
             "patch_state. The store cannot be reached yet; the round logs why and the patch "
             "state keeps asking.")
        root.write("/data/local/tmp/kelp/patch_state", "update please\n")
        store.down()
        upgrade_round()
        log.show_until("upgrade not applied yet")
        print(f"  head unit | patch_state: {root.read('/data/local/tmp/kelp/patch_state').strip()}")

        step("3. patch_state still asks, as after every failure (only \"done\" ends the "
             "asking), so the next round, a minute after the last one ended, tries again. "
             "The store is back: the round asks it for this unit's patch set, checks the three files, writes them to "
             "WORK_DIR/patches and runs kelp.sh on them.")
        store.up()
        upgrade_round()
        log.show_until("upgrade applied")
        [request] = store.requests
        print(f"  store | {request.method} {request.target} {request.body.decode()}")
        print(f"  store | -> 200, patches: {', '.join(sorted(patch_set()))}")
        print(f"  head unit | patch_state: {root.read('/data/local/tmp/kelp/patch_state').strip()}"
              f"; patch.log: {root.read('/data/local/tmp/kelp/patch.log').splitlines()}; "
              f"patches folder left: {root.exists('/data/local/tmp/kelp/patches')}")

        step("4. With patch_state at \"done\", later rounds do nothing.")
        upgrade_round()
        print(f"  store | {len(store.requests)} request in all")
        store.close()


def refusal():
    """Why the real programs cannot run here, or None."""
    missing = real.missing_programs()
    if missing:
        return f"missing {', '.join(missing)}: scripts/bootstrap --host installs them"
    if why := real.real_root_refusal():
        return why
    with tempfile.TemporaryDirectory(prefix="kelpd-probe-") as tmp:
        why = real.kernel_refusal(SimRoot(Path(tmp) / "root", real=True))
    return why and f"the kernel refuses the namespaces of the real programs: {why}"


@contextlib.contextmanager
def demo_folder(keep):
    """A temporary folder, removed at the end unless `keep`."""
    if not keep:
        with tempfile.TemporaryDirectory(prefix="kelpd-demo-") as tmp:
            yield tmp
        return
    tmp = tempfile.mkdtemp(prefix="kelpd-demo-")
    try:
        yield tmp
    finally:
        print(f"\nkept the simulated head unit: {tmp}/headunit (kelpd's files in "
              f"{tmp}/headunit/data/local/tmp/kelp, the fakes' calls in {tmp}/headunit/sim);"
              f" remove it with: rm -rf {tmp}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--idle", action="store_true", help="also show the idle tear-down")
    parser.add_argument("--real", action="store_true", help="the head unit's real programs")
    parser.add_argument("--upgrade", action="store_true", help="show a patch upgrade instead")
    parser.add_argument("--keep", action="store_true",
                        help="leave the simulated head unit in place, print its path and how "
                             "to remove it")
    args = parser.parse_args()
    if args.real and (why := refusal()):
        sys.exit(f"cannot show the real programs: {why}")
    with demo_folder(args.keep) as tmp, contextlib.ExitStack() as stack:
        if args.upgrade:
            root = SimRoot(Path(tmp) / "headunit")
            print(f"A simulated head unit in {root.path}, a local store on its network.")
            upgrade_story(root, tmp)
            print("\ndone")
            return
        root = SimRoot(Path(tmp) / "headunit", real=args.real)
        AndroidAuto(root).set_patched(True)
        print(f"A simulated head unit in {root.path}; kelpd runs in namespaces of its own."
              + (" Its shell, busybox, ip, iptables and dnsmasq are the real ones; the phone "
                 "is in a network namespace of its own." if args.real else ""))
        if args.real:
            net = stack.enter_context(real.PhoneNetwork(root))
            daemon = stack.enter_context(real.real_daemon(root, net))
            phone = real.RealPhone(daemon, net, phone_id=PHONE_ID)
        else:
            daemon = stack.enter_context(Daemon(root))
            phone = Phone(daemon, phone_id=PHONE_ID)
        story(root, daemon, phone, args.idle)
    print("\ndone")


if __name__ == "__main__":
    main()
