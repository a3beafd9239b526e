"""scripts/make-stick's checks of what a stick may carry: a binary a head unit runs (static
32-bit ARM, EABI5) whose own version marker gives the stick's VERSION."""

import struct
import subprocess
from pathlib import Path

import pytest

from kelpsim.build import binary, emulated, program_version
from kelpsim.install_sticks import MAKE_STICK

PT_LOAD, PT_INTERP = 1, 3
EABI5_HARD_FLOAT = 0x05000400


def elf(path, machine=40, elf_class=1, flags=EABI5_HARD_FLOAT, segments=(PT_LOAD,),
        version="1.2.3"):
    """A file with the ELF header and program headers of a 32-bit little-endian
    executable, then kelpd's version marker: what make-stick looks at, no program."""
    ident = b"\x7fELF" + bytes([elf_class, 1, 1]) + bytes(9)
    header = ident + struct.pack("<HHIIIIIHHHHHH", 2, machine, 1, 0x10000, 52, 0, flags, 52, 32,
                                 len(segments), 40, 0, 0)
    phdrs = b"".join(struct.pack("<IIIIIIII", kind, 0, 0, 0, 0, 0, 4, 4) for kind in segments)
    path.write_bytes(header + phdrs + b"KELPD-VERSION=" + version.encode() + b"\0" * 40)
    path.chmod(0o755)
    return path


def make_stick(out, *args):
    return subprocess.run([str(MAKE_STICK), str(out), *args], capture_output=True, text=True,
                          timeout=60)


CASES = {
    "a static ARM EABI5 executable": (lambda t: elf(t / "k"), (), None),
    "the same, --version as it carries": (lambda t: elf(t / "k"), ("--version", "1.2.3"), None),
    # Under an emulator the build under test is the unit's: then this machine's own program.
    "an x86-64 build": (lambda t: Path("/bin/true" if emulated() else binary()), (),
                        "is not a static 32-bit ARM (EABI5) executable"),
    "a dynamically linked ARM build": (lambda t: elf(t / "k", segments=(PT_LOAD, PT_INTERP)), (),
                                       "is not a static 32-bit ARM (EABI5) executable"),
    "an ARM build of the old ABI": (lambda t: elf(t / "k", flags=0x04000000), (),
                                    "is not a static 32-bit ARM (EABI5) executable"),
    "a 64-bit ARM build": (lambda t: elf(t / "k", machine=183, elf_class=2), (),
                           "is not a static 32-bit ARM (EABI5) executable"),
    "a --version that differs": (lambda t: elf(t / "k"), ("--version", "1.2.4"),
                                 "carries version 1.2.3, not 1.2.4"),
    "the simulated unit's build, --version that differs": (
        lambda t: Path(binary()), ("--simulated-unit", "--version", "9.9"),
        f"carries version {program_version()}, not 9.9"),
    "an executable that is not kelpd": (lambda t: Path("/bin/true"), ("--simulated-unit",),
                                        "carries no kelpd version"),
}


@pytest.mark.parametrize("case", CASES)
def test_an_install_stick_carries_only_what_the_unit_runs_under_its_own_version(tmp_path, case):
    program, options, refusal = CASES[case]
    out = tmp_path / "stick"
    done = make_stick(out, "--kelpd", str(program(tmp_path)), *options)

    if refusal:
        assert done.returncode == 2 and refusal in done.stderr, done.stderr
        assert not (out / "kelp").exists()
    else:
        assert done.returncode == 0, done.stderr
        assert (out / "kelp/VERSION").read_text() == "1.2.3\n"
        names = [line.split("  ")[1] for line in (out / "kelp/SHA1SUMS").read_text().splitlines()]
        assert names == ["kelp/VERSION", "kelp/kelpd", "kelp/99kelpd"]


def test_a_collect_stick_has_a_version_of_its_own_and_settings_are_checked(tmp_path):
    done = make_stick(tmp_path / "a", "--collect")
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "a/kelp/VERSION").read_text().startswith("collect-")
    assert (tmp_path / "a/kelp/COLLECT").exists()

    for args in (["--collect", "--kelpd", binary()], ["--uninstall"], ["--collect", "--wait", "0"],
                 ["--collect", "--settle", "x"], ["--frobnicate"], []):
        done = make_stick(tmp_path / "b", *args) if args else make_stick("")
        assert done.returncode == 2 and done.stderr, args
    assert make_stick("-h").returncode == 0
