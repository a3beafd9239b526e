"""Every script of scripts/ answers -h and --help with what it does and its options, and
refuses a bad option with that text and status 2, doing nothing else either way: the
programs it would run are recorders here, and none may be called."""

import os
import subprocess
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
SCRIPTS = ["bootstrap", "test", "test-deep", "demo", "check-guide", "check-layering",
           "try-unit", "update-roots", "armhf-openssl", "make-stick"]
# What the scripts run to install, build, test or fetch.
RECORDED = ["apt-get", "apt-cache", "dpkg", "dpkg-query", "dpkg-deb", "cmake", "ctest", "ninja",
            "git", "flock", "openssl", "unshare", "qemu-arm-static", "curl"]


@pytest.fixture
def run_script(tmp_path):
    shims = tmp_path / "bin"
    shims.mkdir()
    calls = tmp_path / "calls"
    for name in RECORDED:
        shim = shims / name
        shim.write_text(f'#!/bin/sh\necho "{name} $*" >> {calls}\nexit 1\n')
        shim.chmod(0o755)
    env = dict(os.environ, PATH=f"{shims}:{os.environ['PATH']}")

    def run(name, *args):
        done = subprocess.run([str(SOURCE / "scripts" / name), *args], env=env, cwd=tmp_path,
                              capture_output=True, text=True, timeout=60)
        called = calls.read_text() if calls.exists() else ""
        calls.unlink(missing_ok=True)
        return done, called
    return run


@pytest.mark.parametrize("name", SCRIPTS)
def test_script_answers_help_and_refuses_a_bad_option_doing_nothing_else(run_script, name):
    answers = []
    for flag in ("--help", "-h"):
        done, called = run_script(name, flag)
        assert (done.returncode, done.stderr, called) == (0, "", ""), flag
        assert "--help" in done.stdout, f"{flag} does not tell its own options"
        answers.append(done.stdout)
    assert answers[0] == answers[1]
    first_line = answers[0].splitlines()[0]

    done, called = run_script(name, "--no-such-option")
    assert (done.returncode, done.stdout, called) == (2, "", "")
    assert first_line in done.stderr, "the usage"
