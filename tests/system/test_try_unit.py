"""scripts/try-unit: the armhf build's kelpd, under qemu-arm-static on the simulated head
unit with the build's own settings, shows aa_patched=true and serves a phone when the
application carries the build's marker, and says so when it does not."""

import json
import struct
import subprocess
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
ARMHF = SOURCE / "build/armhf"


def app_file(marker):
    """An application file of 8 KiB holding `marker` (or nothing) at the build's offset."""
    settings = json.loads((ARMHF / "generated/sim_settings.json").read_text())
    data = bytearray(8192)
    if marker is not None:
        offset = int(settings["patch_marker_offset"])
        data[offset:offset + 4] = struct.pack("<I", marker(int(settings["patch_marker_value"])))
    return bytes(data)


CASES = {
    "the simulated application": (None, 0, ["aa_patched=true", "a phone was served: join "
                                            "HondaAA-C37E (BSSID 02:1A:11:F0:C3:7E)"]),
    "the unit's file, patched": (lambda v: v, 0, ["aa_patched=true", "a phone was served"]),
    "the unit's file, another value": (lambda v: v ^ 1, 1, [
        "aa_patched=false", "no phone was served: cannot serve phone: Android Auto",
        "aa_patched is not true: the build's marker (path, offset, value) is not the one the "
        "application carries"]),
}


@pytest.mark.parametrize("marker, status, lines", CASES.values(), ids=CASES.keys())
def test_armhf_build_is_tried_under_qemu_with_its_own_settings(tmp_path, marker, status, lines):
    if not (ARMHF / "kelpd").exists():
        pytest.skip("no armhf build (scripts/test builds it before the system tests)")
    args = [str(SOURCE / "scripts/try-unit"), str(ARMHF)]
    if marker is not None:
        (tmp_path / "base.apk").write_bytes(app_file(marker))
        args += ["--app", str(tmp_path / "base.apk")]

    done = subprocess.run(args, capture_output=True, text=True, timeout=180)

    out = done.stdout + done.stderr
    assert done.returncode == status, out
    assert f"{ARMHF / 'kelpd'} under qemu-arm-static" in out
    for line in lines:
        assert any(got.startswith(line) for got in out.splitlines()), (line, out)
