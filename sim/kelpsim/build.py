"""Where the build under test is: its folder and the test-only programs in it."""

import hashlib
import os
import shlex
from pathlib import Path


def build_dir():
    """KELPD_BUILD_DIR, or the default preset's folder of this checkout."""
    return Path(os.environ.get("KELPD_BUILD_DIR")
                or Path(__file__).resolve().parents[2] / "build" / "default")


def binary():
    """The kelpd under test: KELPD_BINARY, or the build folder's."""
    return os.environ.get("KELPD_BINARY") or str(build_dir() / "kelpd")


def emulated():
    """The build under test is the head unit's, run under the program of KELPD_EMULATOR."""
    return bool(os.environ.get("KELPD_EMULATOR"))


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def helper_program(path):
    """A test-only program of the build, by its place under tests/ ("driver/core_driver",
    "proto/wire_probe"). Behind KELPD_EMULATOR (a build for the head unit), a script
    that starts it there, so that callers start it as any program."""
    program = build_dir() / "tests" / path
    if not emulated() or not is_elf(program):
        return str(program)
    emulator = os.environ["KELPD_EMULATOR"]
    text = f'#!/bin/sh\nexec {shlex.quote(emulator)} {shlex.quote(str(program))} "$@"\n'
    key = hashlib.sha1(text.encode()).hexdigest()[:12]
    starter = build_dir() / "emulated" / key / program.name
    if not starter.exists():
        starter.parent.mkdir(parents=True, exist_ok=True)
        fresh = starter.with_name(f".{starter.name}.{os.getpid()}")
        fresh.write_text(text)
        fresh.chmod(0o755)
        os.replace(fresh, starter)  # whole, for the other test processes
    return str(starter)


def program_version():
    """The version the build gives kelpd, as its banner shows it."""
    return (build_dir() / "generated" / "program_version.txt").read_text().strip()


def versioned_binary(dest, version, source=None):
    """A copy of kelpd (or of `source`) at `dest` that carries `version` instead of its
    own, as a build of that version would: the marker that make-stick and the install
    stick read and that the banner shows. `version` is no longer than the build's."""
    prefix = b"KELPD-VERSION="
    old = prefix + program_version().encode() + b"\0"
    new = (prefix + version.encode() + b"\0").ljust(len(old), b"\0")
    if len(new) > len(old):
        raise ValueError(f"version {version!r} is longer than {program_version()!r}")
    data = Path(source or binary()).read_bytes()
    if old not in data:
        raise ValueError(f"{source or binary()} carries no version marker")
    dest = Path(dest)
    dest.parent.mkdir(parents=True, exist_ok=True)
    dest.write_bytes(data.replace(old, new))
    dest.chmod(0o755)
    return dest
