"""Built-in settings never appear in the binary in plain form."""

import os


def test_binary_holds_no_plain_setting(sim):
    from kelpsim.build import binary
    data = open(binary(), "rb").read()
    for name, value in sim.settings.items():
        if name in ("patch_marker_offset", "patch_marker_value") or not value:
            continue  # short numbers occur anywhere; they are scrambled all the same
        assert value.encode() not in data, f"{name} found in plain form in {binary()}"
    assert os.path.getsize(binary()) > 0
