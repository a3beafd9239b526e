"""Builds the simulated head unit's root folder and reads and sets its state."""

import json
import os
import re
import shutil
from pathlib import Path

from kelpsim import hotspot
from kelpsim import androidauto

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
INSTALL_RE = re.compile(r"^# install: (\S+)$", re.MULTILINE)


def _find_settings():
    build = os.environ.get("KELPD_BUILD_DIR")
    candidates = [Path(build)] if build else []
    candidates.append(SIM_SOURCE.parent / "build" / "default")
    for c in candidates:
        f = c / "generated" / "sim_settings.json"
        if f.exists():
            return json.loads(f.read_text())
    raise RuntimeError("sim_settings.json not found; build first or set KELPD_BUILD_DIR")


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
        self.write("/proc/uptime", "1000.00 900.00\n")
        self.write("/proc/sys/kernel/random/boot_id", "6f1d3c2a-0000-4000-8000-00000000b007\n")
        hotspot.populate(self)
        androidauto.populate(self)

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
