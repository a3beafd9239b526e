"""bench/drive-faults/check fails on a fault patch that no longer applies to the tree,
naming it and how to refresh it, passes the ones that apply, and leaves the tree as it
found it."""

import subprocess
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]

ROAD = "int admit() {\n    if (wired()) return refuse();\n    return serve();\n}\n"

APPLIES = """\
--- a/src/daemon/road.cpp
+++ b/src/daemon/road.cpp
@@ -1,4 +1,3 @@
 int admit() {
-    if (wired()) return refuse();
     return serve();
 }
"""


def check(tree, patches):
    # Run from a folder inside a repository, as a build's tests are: git apply run there
    # would skip the paths outside it.
    return subprocess.run([str(SOURCE / "bench/drive-faults/check"), "--tree", str(tree),
                           "--patches", str(patches)], capture_output=True, text=True,
                          timeout=60, cwd=SOURCE / "bench")


@pytest.fixture
def tree(tmp_path):
    (tmp_path / "tree/src/daemon").mkdir(parents=True)
    (tmp_path / "tree/src/daemon/road.cpp").write_text(ROAD)
    (tmp_path / "patches").mkdir()
    (tmp_path / "patches/wired-ignored.patch").write_text(APPLIES)
    return tmp_path


@pytest.mark.parametrize("stale, why", [
    (APPLIES.replace("wired()", "aa_wired()"), "patch does not apply"),
    (APPLIES.replace("src/daemon/", "src/androidauto/"), "src/androidauto/road.cpp"),
    ("not a patch at all\n", "No valid patches"),
], ids=["its lines changed", "its file moved", "not a patch"])
def test_a_patch_that_no_longer_applies_fails_the_check_by_name(tree, stale, why):
    assert check(tree / "tree", tree / "patches").returncode == 0
    (tree / "patches/moved-away.patch").write_text(stale)
    done = check(tree / "tree", tree / "patches")
    assert done.returncode == 1
    assert "moved-away.patch no longer applies" in done.stderr
    assert why in done.stderr
    assert "bench/drive-faults/run --minutes 5 moved-away" in done.stderr
    assert "wired-ignored" not in done.stderr
    assert (tree / "tree/src/daemon/road.cpp").read_text() == ROAD
    assert sorted(p.name for p in (tree / "tree").rglob("*")) == ["daemon", "road.cpp", "src"]
