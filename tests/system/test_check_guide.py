"""scripts/check-guide fails with the real cause: a test program that is missing or fails
is named, not taken for a line of the guide that no longer shows; and the lines quoted in
README's transcripts are checked as the guide's are."""

import os
import subprocess
from pathlib import Path

import pytest

from kelpsim.build import binary, build_dir, emulated

SOURCE = Path(__file__).resolve().parents[2]
DRIVER = "tests/driver/upgrade_driver"


def mirror(real, copy, changed):
    """`copy` as a tree of links to `real`, but for the files named in `changed` (paths
    relative to `real`, each mapped to its new content, or None for no such file)."""
    copy.mkdir(parents=True)
    for entry in real.iterdir():
        inside = {str(Path(p).relative_to(entry.name)): text for p, text in changed.items()
                  if Path(p).parts[0] == entry.name and len(Path(p).parts) > 1}
        if inside:
            mirror(entry, copy / entry.name, inside)
        elif entry.name in changed:
            if changed[entry.name] is not None:
                (copy / entry.name).write_text(changed[entry.name])
                (copy / entry.name).chmod(0o755)
        else:
            (copy / entry.name).symlink_to(entry)


def check_guide(tmp_path, source_changes=None, build_changes=None):
    """scripts/check-guide run on a copy of this checkout and of its build, with changes."""
    source, build = tmp_path / "source", tmp_path / "build"
    # The script is copied, not linked: it takes the folder it lies in for the checkout.
    script = "scripts/check-guide"
    mirror(SOURCE, source, {"build": None, script: (SOURCE / script).read_text(),
                            **(source_changes or {})})
    mirror(build_dir(), build, build_changes or {})
    env = dict(os.environ, KELPD_BUILD_DIR=str(build), KELPD_BINARY=binary())
    done = subprocess.run([str(source / script)], env=env, capture_output=True, text=True,
                          timeout=240)
    return done.returncode, done.stderr


CAUSES = {
    "missing": (None, f"upgrades: SituationFailed: {{build}}/{DRIVER} is missing"),
    "failing": ("#!/bin/sh\necho 'cannot start: out of sorts' >&2\nexit 3\n",
                f"upgrades: SituationFailed: unshare -rnpf --mount-proc {{build}}/{DRIVER} retry"),
}


@pytest.mark.parametrize("driver, cause", CAUSES.values(), ids=CAUSES.keys())
def test_a_test_program_missing_or_failing_is_named_as_the_cause(tmp_path, driver, cause):
    status, err = check_guide(tmp_path, build_changes={DRIVER: driver})

    assert status == 1
    assert cause.format(build=tmp_path / "build") in err
    if driver:
        assert "failed with status 3: cannot start: out of sorts" in err
    assert "host not found" not in err and "no longer shows" not in err


@pytest.mark.skipif(emulated(), reason="check-guide's stick situations start an installed ARM "
                    "kelpd through the unit's shell, which this machine runs only natively")
def test_a_readme_line_that_no_run_shows_fails_the_check(tmp_path):
    readme = (SOURCE / "README.md").read_text()
    anchor = "$ kelpd reconnect  # exit status 0\n"
    assert anchor in readme
    changed = readme.replace(anchor, anchor + "reconnected at once\n")
    line = changed[:changed.index("reconnected at once")].count("\n") + 1

    status, err = check_guide(tmp_path, source_changes={"README.md": changed})

    assert status == 1
    assert f"README.md:{line}: reconnected at once" in err
