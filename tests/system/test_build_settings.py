"""The headunit preset's configure refuses settings that would ship a broken or exposed
unit, naming the -D option and why, and never with a Python traceback; a test build keeps
the placeholders."""

import subprocess
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
ZEROS = "0" * 32
PLACEHOLDER_KEY = "5a1c93e07b44d2086fe1a93c58b72d11"
# Settings of the right forms, as a technician gives them for a unit.
UNIT = {
    "AA_PACKAGE": "com.maker.unit.androidauto.projector.abcde",
    "ACTION_SUFFIX": "ACTION_START_TCP_PROJECTIO",
    "PATCH_MARKER_PATH": "/system/app/Maker00/base.apk",
    "PATCH_MARKER_VALUE": "305419896",
    "STORE_URL": "https://store.maker.test/v1/patches",
    "SETTINGS_KEY": "00112233445566778899aabbccddeeff",
    "RELAY_UID": "1037",
    "LAUNCHER_UID": "1000",
}
PACKAGE_LENGTH = ("KELPD_AA_PACKAGE is 9 characters long; it holds the package name of the "
                  "unit's Android Auto application, 42 characters")


def configure(tmp_path, preset, **settings):
    out = subprocess.run(
        ["cmake", "--preset", preset, "-B", str(tmp_path / "build"), "-S", str(SOURCE)]
        + [f"-DKELPD_{name}={value}" for name, value in settings.items()],
        cwd=SOURCE, capture_output=True, text=True, errors="replace", timeout=120)
    return out.returncode, out.stdout + out.stderr


REFUSED = {
    "plain HTTP store": ({"STORE_URL": "http://store.maker.test/v1"},
                         'KELPD_STORE_URL does not begin with "https://": the unit would '
                         "refuse every upgrade run"),
    "store without host": ({"STORE_URL": "https:///v1/patches"},
                           'KELPD_STORE_URL has no host after "https://"'),
    "store with user": ({"STORE_URL": "https://me@store.maker.test/v1"},
                        "KELPD_STORE_URL holds user information"),
    "store with bad port": ({"STORE_URL": "https://store.maker.test:99999/v1"},
                            "KELPD_STORE_URL has a bad port, '99999'"),
    "store with blank": ({"STORE_URL": "https://store.maker.test/v1 x"},
                         "KELPD_STORE_URL holds a blank or a control character"),
    "key of zeros": ({"SETTINGS_KEY": ZEROS}, "KELPD_SETTINGS_KEY must be a key of your own"),
    "repository's key": ({"SETTINGS_KEY": PLACEHOLDER_KEY.upper()},
                         "KELPD_SETTINGS_KEY must be a key of your own"),
    "key not hex": ({"SETTINGS_KEY": "z" * 32}, "KELPD_SETTINGS_KEY must be 32 hexadecimal"),
    "key with blanks": ({"SETTINGS_KEY": "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff"},
                        "KELPD_SETTINGS_KEY must be 32 hexadecimal"),
    "short package": ({"AA_PACKAGE": "com.short"}, PACKAGE_LENGTH),
    "package with semicolon": ({"AA_PACKAGE": "com;short"}, PACKAGE_LENGTH),
    "relay's uid a name": ({"RELAY_UID": "shell"},
                           "KELPD_RELAY_UID must be empty or an unsigned 32-bit decimal"),
    "launcher's uid too large": ({"LAUNCHER_UID": str(2**32)},
                                 "KELPD_LAUNCHER_UID must be empty or an unsigned 32-bit"),
    "value not ASCII digits": ({"PATCH_MARKER_VALUE": "\u00b2"},
                               "KELPD_PATCH_MARKER_VALUE must be an unsigned 32-bit decimal"),
}


@pytest.mark.parametrize("bad, why", REFUSED.values(), ids=REFUSED.keys())
def test_headunit_preset_refuses_a_setting_that_cannot_ship(tmp_path, bad, why):
    status, out = configure(tmp_path, "headunit", **{**UNIT, **bad})
    assert status != 0, out
    assert why in " ".join(out.split()), out
    assert "Traceback" not in out


def test_headunit_preset_takes_the_units_settings_and_a_test_build_its_placeholders(tmp_path):
    status, out = configure(tmp_path / "unit", "headunit",
                            **{**UNIT, "STORE_URL": "https://store.maker.test:8443/v1;p"})
    assert status == 0, out
    assert "warning" not in out
    settings = (tmp_path / "unit/build/generated/sim_settings.json").read_text()
    assert '"store_url": "https://store.maker.test:8443/v1;p"' in settings
    assert '"relay_uid": "1037"' in settings and '"launcher_uid": "1000"' in settings

    status, out = configure(tmp_path / "test", "demo", SETTINGS_KEY=ZEROS)
    assert status == 0, out
    assert "warning: placeholder settings (KELPD_AA_PACKAGE" in out
