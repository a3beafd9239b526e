"""The stick installer and the logcat recorder of a serving daemon: what they start, and
that nothing they start is left behind as a zombie of the daemon. The installer's rules
for each look are tested on its step, the recorder's search on its own."""

from pathlib import Path

import pytest

from kelpsim import children, eventually, proc_state
from kelpsim.daemon import ReapingNamespaces
from kelpsim.root import RECORDER_PID
from kelpsim.sticks import insert_stick, installer_events, remove_stick

W = "/data/local/tmp/kelp"
RECORDER = ("logcat -v time -f /data/local/tmp/kelp/aa_rec.txt -r 2048 -n 2 "
            "AndroidAutoApplication:I PhoneCoordinationApService:I DaLauncher:I "
            "kelp-shim:I hostapd:I dnsmasq:I WifiStateMachine:I System.err:W *:S")
STARTED = f"recorder started: {W}/aa_rec.txt"
PIDOF = "busybox pidof hostapd"


def logcat_calls(sim):
    return [c for c in sim.calls() if c.startswith("logcat")]


def installer_starts(sim):
    return [c for c in sim.calls() if "setsid" in c]


def test_sticks_start_once_per_key_and_nothing_is_left_as_a_zombie(sim, daemon):
    sim.stop_recorder()
    insert_stick(sim, "/mnt/usbdrive1", "2.0")
    insert_stick(sim, "/mnt/usbdrive2", "2.0")
    d = daemon(namespaces=ReapingNamespaces())  # orphans go to an init, as on a head unit

    d.wait_log("install stick 2.0 in /mnt/usbdrive1; starting its installer")
    eventually(lambda: "finished /mnt/usbdrive1" in installer_events(sim), "the installer's end")
    assert installer_starts(sim) == ["busybox setsid sh /mnt/usbdrive1/recovery.sh"]
    assert sim.work("stick_attempts").read_text() == sim.boot_id() + "\n2.0"

    # An uninstall stick of the same version has a key of its own. The look that starts
    # it passes over the first stick, already started in this boot.
    remove_stick(sim, "/mnt/usbdrive2")
    insert_stick(sim, "/mnt/usbdrive2", "2.0", uninstall=True)
    d.wait_log("uninstall stick 2.0 in /mnt/usbdrive2; starting its installer")
    eventually(lambda: "finished /mnt/usbdrive2" in installer_events(sim), "the uninstaller's end")
    assert installer_starts(sim) == ["busybox setsid sh /mnt/usbdrive1/recovery.sh",
                                     "busybox setsid sh /mnt/usbdrive2/recovery.sh"]
    assert sim.work("stick_attempts").read_text() == sim.boot_id() + "\n2.0\n2.0 uninstall"

    eventually(lambda: logcat_calls(sim), "the recorder")
    assert logcat_calls(sim) == [RECORDER]
    kids = children(d.pid)
    assert [k for k in kids if proc_state(k) == "Z"] == []
    commands = [Path(f"/proc/{k}/cmdline").read_bytes().split(b"\0")[0] for k in kids]
    assert commands.count(b"sleep") == 1, f"the recorder stays running: {commands}"


def test_deleting_the_attempt_record_lets_a_started_stick_start_again(sim, daemon):
    insert_stick(sim, "/mnt/usbdrive1", "2.0")
    d = daemon()
    started = "install stick 2.0 in /mnt/usbdrive1; starting its installer"
    d.wait_log(started)
    eventually(lambda: sim.work("stick_attempts").exists(), "the attempt record")
    sim.work("stick_attempts").unlink()
    eventually(lambda: sim.log_messages().count(started) == 2, "the second start")
    eventually(lambda: len(installer_starts(sim)) == 2, "the second installer")
    assert installer_starts(sim) == ["busybox setsid sh /mnt/usbdrive1/recovery.sh"] * 2


@pytest.mark.parametrize("earlier", ["none", "inside a longer argument"])
def test_serve_starts_one_recorder_that_a_later_serve_finds(sim, daemon, earlier):
    if earlier == "none":
        sim.stop_recorder()
    else:
        entry = sim.file(f"/proc/{RECORDER_PID}/cmdline")
        entry.write_bytes(b"tail\0-F\0" + bytes(sim.work("aa_rec.txt")) + b".1\0")

    first = daemon()
    first.wait_log(STARTED)
    # The fake shows in the simulated /proc, then creates its file.
    eventually(lambda: sim.work("aa_rec.txt").exists(), "logcat to run")
    assert logcat_calls(sim) == [RECORDER]
    # Its /proc entry holds the real argv: the program with the root's prefix, and the record
    # file through the working folder that logcat is handed (its descriptor 3).
    record = "/proc/self/fd/3/aa_rec.txt"
    argv = [str(sim.file("/system/bin/logcat"))] + [
        record if a == f"{W}/aa_rec.txt" else a for a in RECORDER.split()[1:]]
    entries = [e.read_bytes() for e in sim.file("/proc").glob("*/cmdline")]
    assert [e for e in entries if record.encode() in e.split(b"\0")] == [
        "".join(a + "\0" for a in argv).encode()]
    first.stop()  # the recorder's /proc entry stays, as a real recorder would

    sim.clear_calls()
    daemon()
    eventually(lambda: PIDOF in sim.calls(), "the second daemon past its recorder step")
    assert logcat_calls(sim) == []
    assert sim.log_messages().count(STARTED) == 1


def test_a_running_recorder_is_kept(sim, daemon):
    d = daemon()
    eventually(lambda: PIDOF in sim.calls(), "the daemon past its recorder step")
    assert logcat_calls(sim) == []
    assert [m for m in sim.log_messages() if m.startswith("recorder")] == []
