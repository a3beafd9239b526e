"""scripts/check-layering holds each room of src/ to its DEPENDS: a planted include that
crosses them fails it, naming the file, the include and the rule."""

import subprocess
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]

ROOMS = {
    "core": "kelpd_subsystem(core)",
    "setup": "kelpd_subsystem(setup DEPENDS core)",
    "daemon": "kelpd_subsystem(daemon DEPENDS core setup)",
    "testing": "add_library(kelpd_testing STATIC x.cpp)\ntarget_link_libraries(kelpd_testing PUBLIC kelpd_core)",
}


def check(src, *args):
    return subprocess.run([str(SOURCE / "scripts/check-layering"), "--src", str(src), *args],
                          capture_output=True, text=True, timeout=60)


@pytest.fixture
def src(tmp_path):
    for room, cmake in ROOMS.items():
        (tmp_path / room).mkdir()
        (tmp_path / room / "CMakeLists.txt").write_text(cmake + "\n")
    (tmp_path / "core/text.h").write_text("#pragma once\n")
    (tmp_path / "setup/session.cpp").write_text('#include "core/text.h"\n')
    (tmp_path / "daemon/daemon_state.h").write_text('#include "setup/session.h"\n')
    (tmp_path / "setup/session_test.cpp").write_text('#include "testing/hex.h"\n')
    (tmp_path / "main.cpp").write_text('#include "daemon/daemon_state.h"\n')
    return tmp_path


def test_the_tree_keeps_its_rules():
    done = check(SOURCE / "src", "--circles")
    assert done.returncode == 0, done.stdout


@pytest.mark.parametrize("file, include, expected", [
    ("setup/session.cpp", "daemon/daemon_state.h",
     'setup/session.cpp: #include "daemon/daemon_state.h": room setup may include core '
     "(DEPENDS in src/setup/CMakeLists.txt), not daemon"),
    ("core/text.h", "setup/session.h",
     'core/text.h: #include "setup/session.h": room core may include nothing '
     "(DEPENDS in src/core/CMakeLists.txt), not setup"),
    ("daemon/serve.cpp", "testing/hex.h",
     'daemon/serve.cpp: #include "testing/hex.h": only unit tests use the test kit'),
    ("main.cpp", "testing/hex.h", 'main.cpp: #include "testing/hex.h": only unit tests use the test kit'),
])
def test_a_crossing_include_fails_naming_file_include_and_rule(src, file, include, expected):
    assert check(src).returncode == 0
    with (src / file).open("a") as f:
        f.write(f'#include "{include}"\n')
    done = check(src)
    assert (done.returncode, done.stdout.splitlines()) == (1, [expected])


def test_circles_inside_a_room_are_told_on_request(src):
    (src / "core/log.cpp").write_text('#include "core/text.h"\n')
    (src / "core/text.cpp").write_text('#include "core/log.h"\n')
    assert check(src).returncode == 0
    done = check(src, "--circles")
    assert (done.returncode, done.stdout.splitlines()) == \
        (1, ["src/core: include circle core/log -> core/text -> core/log"])
