"""Names that another program plants in the working folder (a symbolic link, a FIFO, a
huge file in place of a state file or the log) are left alone: nothing outside the folder
changes, no thread stops, and the next phone is served once the name is cleared."""

import errno
import os
import shutil
import stat
import threading
import time

import pytest

from kelpsim import BOUND, eventually, hotspot, peak_kib, rss_kib
from kelpsim.androidauto import AndroidAuto
from kelpsim.phone import BANNER, Phone, quick_head_unit
from kelpsim.scenes import Since, leave_hotspot_up, owner_turns_wifi_on
from kelpsim.sticks import insert_stick

W = "/data/local/tmp/kelp"
KEY_REFUSED = (f"cannot serve phone: the passphrase file {W}/ap.key is not a regular file of a "
               "passphrase; correct or delete it")


class Outside:
    """A file outside the head unit's working folder that a planted link points at."""

    def __init__(self, sim, mode=0o644, text="someone else's first line\nand more\n"):
        self.path = sim.path.parent / "outside.txt"
        self.path.write_text(text)
        self.path.chmod(mode)
        self.before = self._state()

    def _state(self):
        st = self.path.stat()
        return (self.path.read_bytes(), stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid,
                st.st_mtime_ns)

    def assert_unchanged(self):
        assert self._state() == self.before, "the file outside the working folder changed"


def plant(sim, name, kind, outside):
    at = sim.work(name)
    if kind == "link":
        os.symlink(outside.path, at)
    elif kind == "fifo":
        os.mkfifo(at, 0o644)
    return at


def refused(name, kind):
    reason = "a symbolic link" if kind == "link" else "not a regular file"
    return f"{W}/{name} is {reason}; left alone"


def assert_still_planted(at, kind):
    mode = os.lstat(at).st_mode
    assert stat.S_ISLNK(mode) if kind == "link" else stat.S_ISFIFO(mode)


def refused_at_decision(phone):
    phone.expect("VersionRequest")
    phone.answer_version()
    phone.request_info()
    phone.expect_closed()


def serves_next_phone(d):
    phone = Phone(d, phone_id="PIXEL-7-0042").dial()
    phone.set_up()
    phone.ping()
    phone.hang_up()


@pytest.mark.parametrize("name, kind, decision", [
    ("ap.key", "link", KEY_REFUSED),
    ("ap.key", "fifo", KEY_REFUSED),
    ("hostapd.conf", "link", "cannot serve phone: write hostapd.conf: a symbolic link"),
    ("hostapd.conf", "fifo", "cannot serve phone: write hostapd.conf: not a regular file"),
    ("wifi_restore", "link", None),  # only a record: the hotspot comes up without it
    ("wifi_restore", "fifo", None),
])
def test_planted_state_file_is_refused_and_the_next_phone_served(sim, daemon, kelpd, name,
                                                                  kind, decision):
    quick_head_unit(sim)
    outside = Outside(sim)
    d = daemon()
    d.wait_log(BANNER)
    at = plant(sim, name, kind, outside)

    phone = Phone(d, phone_id="PIXEL-7-0042").dial()
    if decision is None:
        phone.set_up()
        phone.hang_up()
    else:
        refused_at_decision(phone)
        assert sim.log_messages()[-1] == decision
    assert refused(name, kind) in sim.log_messages()
    if name == "ap.key":
        assert kelpd("status").returncode == 0
        assert not sim.work("hostapd.conf").exists(), "the key reached no configuration"

    outside.assert_unchanged()
    assert_still_planted(at, kind)
    os.unlink(at)
    serves_next_phone(d)
    outside.assert_unchanged()


def test_huge_key_file_is_refused_before_the_radio_and_without_the_memory(sim, daemon):
    quick_head_unit(sim)
    d = daemon()
    d.wait_log(BANNER)
    baseline = rss_kib(d.pid)
    with open(sim.work("ap.key"), "wb") as f:
        f.truncate(256 << 20)  # 256 MiB of NUL bytes (sparse: the test stays quick)
    sim.clear_calls()

    refused_at_decision(Phone(d).dial())
    log = sim.log_messages()
    assert f"{W}/ap.key is larger than 4096 bytes; left alone" in log
    assert log[-1] == KEY_REFUSED
    assert not any(c.startswith(("svc wifi disable", "hostapd")) for c in sim.calls())
    assert not sim.work("hostapd.conf").exists()
    assert peak_kib(d.pid) < baseline + 16 * 1024, "read far past the bound"
    assert os.path.getsize(sim.work("ap.key")) == 256 << 20, "left for its owner"

    os.unlink(sim.work("ap.key"))
    serves_next_phone(d)


def test_needs_restart_link_is_not_written_through(sim, daemon):
    quick_head_unit(sim)
    outside = Outside(sim)
    d = daemon()
    d.wait_log(BANNER)
    AndroidAuto(sim).run(groups="1003")  # no network permission: the marker is due
    at = plant(sim, "needs_restart", "link", outside)

    refused_at_decision(Phone(d).dial())
    log = sim.log_messages()
    assert log[-2:] == [refused("needs_restart", "link"), "cannot serve phone: Android Auto has "
                        "no network permission yet; the radio needs a restart"]
    outside.assert_unchanged()
    assert_still_planted(at, "link")


def removed(name, kind):
    what = "a symbolic link" if kind == "link" else "not a regular file"
    return f"{W}/{name} was {what}; removed before a program writes it"


def test_diagnostics_link_is_removed_and_the_hotspot_restarts(sim, daemon):
    leave_hotspot_up(sim)
    outside = Outside(sim)
    at = plant(sim, "apdeath_1.txt", "link", outside)
    since = Since(sim)
    d = daemon()
    since.wait(d, "adopting running AP with a live Android Auto session")

    hotspot.kill_process(sim, "hostapd")
    since.wait(d, "AP ENABLED on 5745 MHz")
    log = since.log()
    died = log.index(f"AP died (#1); saving diagnostics to {W}/apdeath_1.txt")
    assert log[died + 1] == removed("apdeath_1.txt", "link")
    assert "dmesg" in sim.calls()
    outside.assert_unchanged()
    assert stat.S_ISREG(os.lstat(at).st_mode) and at.read_text(), "the diagnostics, in a file of ours"


@pytest.mark.parametrize("name, kind", [
    ("hostapd.pid", "link"),
    ("hostapd.pid", "fifo"),  # hostapd's write would wait for a reader for ever
    ("hostapd.log", "link"),
    ("dnsmasq.pid", "link"),
    ("dnsmasq.leases", "link"),
    ("dnsmasq.log", "link"),
    ("aa_rec.txt", "link"),
])
def test_a_name_planted_where_a_started_program_writes_is_removed_before_the_start(
        sim, daemon, name, kind):
    quick_head_unit(sim)
    sim.stop_recorder()  # so that serve starts one
    outside = Outside(sim, mode=0o600)
    at = plant(sim, name, kind, outside)
    d = daemon()
    d.wait_log(BANNER)

    serves_next_phone(d)  # its bring-up starts hostapd and dnsmasq
    assert sim.log_messages().count(removed(name, kind)) == 1
    assert not os.path.lexists(at) or stat.S_ISREG(os.lstat(at).st_mode)
    outside.assert_unchanged()


@pytest.mark.parametrize("kind", ["link", "fifo"])
def test_planted_log_file_neither_stops_nor_redirects_the_log(sim, daemon, kind):
    quick_head_unit(sim)
    outside = Outside(sim)
    at = plant(sim, "kelpd.log", kind, outside)
    d = daemon()
    # The refusal follows the first line that finds the file planted: a write of its own.
    eventually(lambda: BANNER in d.stderr() and refused("kelpd.log", kind) in d.stderr(),
               "the banner and the refusal on standard error")
    assert d.stderr().count(refused("kelpd.log", kind)) == 1

    phone = Phone(d, phone_id="PIXEL-7-0042").dial()
    phone.set_up()
    phone.ping()
    eventually(lambda: "-> InfoResponse (3)" in d.stderr(), "the session on standard error")
    outside.assert_unchanged()
    assert_still_planted(at, kind)
    phone.hang_up()

    os.unlink(at)
    Phone(d).dial().expect("VersionRequest")
    d.wait_log(lambda m: m.startswith("session start from shim"), what="lines in the file again")


def has_reader(fifo):
    """Whether someone holds `fifo` open for reading: a writer that does not wait gets in."""
    try:
        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        return True
    except OSError as e:
        if e.errno != errno.ENXIO:
            raise
        return False


def wait_for_looks(fifo, looks, timeout=BOUND):
    """Waits until the daemon has opened `fifo` and closed it again `looks` more times:
    each opening lets a writer's blocked open through, and while the daemon holds it
    open, any number of them."""
    for n in range(looks):
        opened = threading.Thread(target=lambda: os.close(os.open(fifo, os.O_WRONLY)),
                                  daemon=True)
        opened.start()
        opened.join(timeout)
        assert not opened.is_alive(), f"look {n + 1} of {looks} at {fifo}"
        eventually(lambda: not has_reader(fifo), f"the end of look {n + 1} at {fifo}", timeout)


def test_planted_stick_and_record_files_are_told_once_while_they_stay_the_same(sim, daemon):
    quick_head_unit(sim)
    outside = Outside(sim)
    insert_stick(sim, "/mnt/usbdrive1", "2.0")
    version = sim.file("/mnt/usbdrive1/kelp/VERSION")
    version.unlink()
    os.symlink(outside.path, version)
    insert_stick(sim, "/mnt/usbdrive2", "3.0")
    plant(sim, "stick_attempts", "link", outside)
    installed = plant(sim, "installed.version", "fifo", outside)
    d = daemon()
    d.wait_log(BANNER)

    # Told at the first look, and not again at the looks after it.
    lines = [refused("stick_attempts", "link"), refused("installed.version", "fifo"),
             "/mnt/usbdrive1/kelp/VERSION is a symbolic link; left alone",
             "install stick 3.0 in /mnt/usbdrive2; starting its installer"]
    eventually(lambda: all(line in sim.log_messages() for line in lines), "the first look's lines",
               explain=sim.log_text)
    wait_for_looks(installed, 3)
    log = sim.log_messages()
    assert [log.count(line) for line in lines] == [1, 1, 1, 1], log

    # Another file in the same place is news (made beside it first: a new inode).
    os.mkfifo(f"{installed}.new", 0o644)
    os.rename(f"{installed}.new", installed)
    eventually(lambda: sim.log_messages().count(refused("installed.version", "fifo")) == 2,
               "the new FIFO told", explain=sim.log_text)
    wait_for_looks(installed, 1)
    assert sim.log_messages().count(refused("installed.version", "fifo")) == 2
    outside.assert_unchanged()


class Racer:
    """A writer of the working folder that swaps the next new file at `at` for a link to
    `outside` the moment it appears, as a program watching the folder would."""

    def __init__(self, at, outside):
        self.at, self.outside = at, outside
        self.swapped = False
        self._stop = threading.Event()
        with_old = os.path.lexists(at)
        self._old = os.lstat(at).st_ino if with_old else None
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        spare = f"{self.at}.racer"
        while not self._stop.is_set():
            try:
                st = os.lstat(self.at)
            except FileNotFoundError:
                continue
            if stat.S_ISREG(st.st_mode) and st.st_ino != self._old:
                os.symlink(self.outside.path, spare)
                os.replace(spare, self.at)
                self.swapped = True
                return
            time.sleep(0)

    def wait(self):
        """Until the swap is done: on a busy machine it may come well after the write."""
        eventually(lambda: self.swapped, f"{self.at} written and swapped for a link")

    def stop(self):
        try:
            self.wait()
        finally:
            self._stop.set()
            self._thread.join()
        if os.path.islink(self.at):  # a later write may have taken the name back
            os.unlink(self.at)


def bring_up_and_down(sim, d, kelpd, arm):
    racer = arm()
    Phone(d, phone_id="PIXEL-7-0042").dial().set_up()
    assert kelpd("ap-down").returncode == 0  # so that the next phone brings it up afresh
    return racer


def refused_without_network_permission(sim, d, kelpd, arm):
    AndroidAuto(sim).run(groups="1003")
    racer = arm()
    refused_at_decision(Phone(d).dial())
    AndroidAuto(sim).run()
    return racer


def upgrade_run(sim, d, kelpd, arm):
    sim.write(f"{W}/patch_state", "wanted")
    racer = arm()
    out = d.run(["patches"])
    assert out.returncode == 1, out.stderr
    return racer


def hand_back(sim, d, kelpd, arm):
    Phone(d, phone_id="PIXEL-7-0042").dial().set_up()
    racer = arm()
    since = Since(sim)
    owner_turns_wifi_on(sim, after_reads=0)
    since.wait(d, "$ svc wifi enable -> 0")
    racer.wait()  # before the end of the pause removes the marker
    hotspot.set_client_wifi(sim, False)
    return racer


@pytest.mark.parametrize("name, write", [
    ("hostapd.conf", bring_up_and_down),
    ("needs_restart", refused_without_network_permission),
    ("patch_state", upgrade_run),
    ("wifi_chosen", hand_back),
])
def test_a_file_swapped_for_a_link_once_written_gives_its_target_no_mode_or_owner(
        sim, daemon, kelpd, name, write):
    quick_head_unit(sim)
    # What hostapd needs of a configuration, so that a bring-up through the link succeeds.
    outside = Outside(sim, mode=0o600,
                      text=f"interface=wlan0\nctrl_interface={sim.work('ctrl')}\nchannel=149\n")
    d = daemon()
    d.wait_log(BANNER)
    for _ in range(3):  # the window between the rename and a chmod after it is short
        racer = write(sim, d, kelpd, lambda: Racer(sim.work(name), outside))
        racer.stop()
        outside.assert_unchanged()
    serves_next_phone(d)
    outside.assert_unchanged()


def test_a_deleted_working_folder_is_made_again_and_the_next_phone_served(sim, daemon):
    quick_head_unit(sim)
    d = daemon()
    d.wait_log(BANNER)
    folder = sim.work()
    mode = stat.S_IMODE(folder.stat().st_mode)
    serves_next_phone(d)
    assert d.run(["ap-down"]).returncode == 0

    shutil.rmtree(folder)  # by a script or a user, while the daemon runs
    serves_next_phone(d)
    assert stat.S_IMODE(folder.stat().st_mode) == mode
    assert sim.work("hostapd.conf").exists() and sim.work("kelpd.log").exists()
