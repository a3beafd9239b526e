"""Where the build under test is: its folder and the test-only programs in it."""

import os
from pathlib import Path


def build_dir():
    """KELPD_BUILD_DIR, or the default preset's folder of this checkout."""
    return Path(os.environ.get("KELPD_BUILD_DIR")
                or Path(__file__).resolve().parents[2] / "build" / "default")


def helper_program(path):
    """A test-only program of the build, by its place under tests/ ("driver/core_driver",
    "proto/wire_probe")."""
    return str(build_dir() / "tests" / path)


def program_version():
    """The version the build gives kelpd, as its banner shows it."""
    return (build_dir() / "generated" / "program_version.txt").read_text().strip()
