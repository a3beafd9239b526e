"""Builds the simulated head unit's root folder and reads and sets its state."""

import json
import os
import re
import shutil
from pathlib import Path

from kelpsim import hotspot
from kelpsim import androidauto
from kelpsim.build import build_dir

SIM_SOURCE = Path(__file__).resolve().parent.parent
FAKES_DIR = SIM_SOURCE / "fakes"
# Wrappers that hand kelpd's commands to the real programs, installed over the fakes.
REAL_DIR = FAKES_DIR / "real"
MKSH = "/bin/mksh"

# Real tools the head unit's shell commands may use. They only ever act on files.
EVERYDAY_TOOLS = [
    "cat", "chmod", "chown", "rm", "mkdir", "ls", "sleep", "echo", "printf", "test", "true",
    "false", "grep", "sed", "head", "tail", "cut", "tr", "wc", "date", "touch", "mv", "cp", "ln",
    "env", "id", "sort", "stat", "readlink", "basename", "dirname", "expr", "seq", "od",
    "tee", "awk", "md5sum", "sha256sum",
]

WORK_DIR = "/data/local/tmp/kelp"
RECORDER_PID = 1500
BOOT_ID = "6f1d3c2a-0000-4000-8000-00000000b007"
INSTALL_RE = re.compile(r"^# install: (\S+)$", re.MULTILINE)


def _find_settings():
    f = build_dir() / "generated" / "sim_settings.json"
    if not f.exists():
        raise RuntimeError(f"{f} not found; build first or set KELPD_BUILD_DIR")
    return json.loads(f.read_text())


class SimRoot:
    """A simulated head unit in `path`. Absolute head-unit paths map to path/<path>.
    With `real`, the head unit's shell, busybox, ip, iptables and dnsmasq are the real
    programs (kelpsim.real runs them in namespaces of the test's own)."""

    def __init__(self, path, real=False):
        self.path = Path(path)
        self.real = real
        self.settings = _find_settings()
        self._build()

    # --- layout -------------------------------------------------------------------

    def _build(self):
        for d in ("system/bin", "system/xbin", "sbin", "vendor/bin", "system/sbin",
                  "proc/net", "proc/sys/kernel/random", "sys", "sim/state", WORK_DIR[1:]):
            (self.path / d).mkdir(parents=True, exist_ok=True)
        os.symlink(MKSH if self.real else "/bin/sh", self.path / "system/bin/sh")
        for tool in EVERYDAY_TOOLS:
            real = shutil.which(tool, path="/usr/bin:/bin")
            if real:
                os.symlink(real, self.path / "system/bin" / tool)
        shutil.copy(FAKES_DIR / "lib.sh", self.path / "sim/lib.sh")
        self._install(FAKES_DIR)
        if self.real:
            self._install(REAL_DIR)
            self.set_knob("real")
        (self.path / "sim/calls.log").touch()
        self.set_uptime(1000)
        self.set_boot_id(BOOT_ID)
        hotspot.populate(self)
        androidauto.populate(self)
        # The logcat recorder that an earlier daemon started, so that a daemon's start-up
        # shows only what it does about the hotspot; see stop_recorder.
        self.write(f"/proc/{RECORDER_PID}/cmdline",
                   b"\0".join([b"/system/bin/logcat", b"-f", bytes(self.work("aa_rec.txt"))])
                   + b"\0")

    def _install(self, folder):
        for fake in sorted(folder.iterdir()):
            if fake.name == "lib.sh" or fake.name.startswith(".") or fake.is_dir():
                continue
            text = fake.read_text()
            for target in INSTALL_RE.findall(text):
                dest = self.path / target
                dest.parent.mkdir(parents=True, exist_ok=True)
                dest.write_text(text)
                dest.chmod(0o755)

    def install_patch_script(self):
        """The patch script kelp.sh in WORK_DIR, which the upgrade runs call; it comes from
        outside, so a head unit starts without it."""
        shutil.copy(FAKES_DIR / "kelp.sh", self.work("kelp.sh"))
        self.work("kelp.sh").chmod(0o755)  # as a technician installs it: root's, 0755

    def file(self, absolute):
        """The host path of a head-unit path such as /proc/uptime."""
        return self.path / absolute.lstrip("/")

    def work(self, name=""):
        return self.file(WORK_DIR) / name

    def write(self, absolute, content, mode=None):
        f = self.file(absolute)
        f.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            f.write_bytes(content)
        else:
            f.write_text(content)
        if mode is not None:
            f.chmod(mode)
        return f

    def read(self, absolute):
        return self.file(absolute).read_text()

    def exists(self, absolute):
        return self.file(absolute).exists()

    # --- knobs and calls -----------------------------------------------------------

    def set_knob(self, name, value=True):
        """Sets a fake's knob; False or None removes it."""
        f = self.path / "sim/state" / name
        if value is False or value is None:
            f.unlink(missing_ok=True)
        else:
            f.write_text("1" if value is True else str(value))

    def set_boot_id(self, boot_id):
        """The kernel's boot identifier; None makes it unreadable."""
        self._set_kernel_file("/proc/sys/kernel/random/boot_id",
                              None if boot_id is None else boot_id + "\n")

    def boot_id(self):
        return self.read("/proc/sys/kernel/random/boot_id").strip()

    def set_uptime(self, secs):
        """Seconds since boot as /proc/uptime shows them; None makes it unreadable."""
        self._set_kernel_file("/proc/uptime", None if secs is None else f"{secs:.2f} 900.00\n")

    def _set_kernel_file(self, absolute, content):
        if content is None:
            self.file(absolute).unlink(missing_ok=True)
        else:
            self.write(absolute, content)

    def stop_recorder(self):
        """Ends the recorder left by an earlier daemon (it only ever was a /proc entry)."""
        shutil.rmtree(self.file(f"/proc/{RECORDER_PID}"), ignore_errors=True)

    def knob(self, name, default=None):
        f = self.path / "sim/state" / name
        return f.read_text() if f.exists() else default

    def calls(self):
        """Every fake program invoked, one line each: name and arguments."""
        return (self.path / "sim/calls.log").read_text().splitlines()

    def clear_calls(self):
        (self.path / "sim/calls.log").write_text("")

    def unroot(self, text):
        return text.replace(str(self.path), "")

    # --- event log -----------------------------------------------------------------

    def log_text(self):
        f = self.work("kelpd.log")
        return self.unroot(f.read_text(errors="replace")) if f.exists() else ""

    def log_messages(self):
        """The event log's messages, without their timestamps, with paths unrooted."""
        return [line[21:] if LOG_STAMP.match(line) else line
                for line in self.log_text().splitlines()]


LOG_STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ ")
