"""The unit's own upgrade runs and retry rounds against the real kelpd-store, through the
simulated head unit's DNS and a test authority: what an operator publishes, stages and
retires is what units install, or stop getting."""

from kelpsim.fleet_store import units_in_share
from kelpsim.store import patch_set

STATE = "/data/local/tmp/kelp/patch_state"


def installed(sim):
    """The set the patch script saw last."""
    seen = sim.path / "sim/state/kelp_seen"
    return {f.name: f.read_text() for f in seen.iterdir()}


def test_a_published_default_is_installed_and_recorded(sim, fleet, unit_run):
    fleet.publish("v1", patch_set(1))
    fleet.command("default", "v1")
    fleet.start()

    out = unit_run("HU7K-20261220")
    assert (out.returncode, out.stdout) == (0, b"ok\n"), out.stderr
    assert sim.read(STATE) == "done\n"
    assert installed(sim) == patch_set(1)
    assert sim.log_messages() == ["upgrade fetched for this car; applying", "upgrade applied"]
    [line] = fleet.request_lines()
    assert line.endswith('POST /v1/patches 200 unit "HU7K-20261220" set v1 (default)'), line
    units = fleet.command("units").stdout.splitlines()
    assert units[1].split()[0] == "HU7K-20261220" and "v1" in units[1].split()


def test_a_staged_set_reaches_only_its_share(sim, fleet, unit_run):
    fleet.publish("v1", patch_set(1))
    fleet.publish("v2", patch_set(2))
    fleet.command("default", "v1")
    fleet.command("stage", "v2", "20")
    fleet.start()

    for serial in units_in_share(20, 2, inside=True):
        assert unit_run(serial).returncode == 0
        assert installed(sim) == patch_set(2), serial
    for serial in units_in_share(20, 2, inside=False):
        assert unit_run(serial).returncode == 0
        assert installed(sim) == patch_set(1), serial


def test_a_retired_set_is_no_longer_served_and_the_unit_says_so(sim, fleet, unit_run):
    fleet.publish("v1", patch_set(1))
    fleet.command("default", "v1")
    fleet.command("retire", "v1")
    fleet.start()

    out = unit_run("HU-1")
    assert out.returncode == 1
    assert out.stderr.decode().splitlines()[0] == "failed: store answered 404"
    assert sim.read(STATE) == "error: store answered 404\n"


def test_retry_rounds_fail_until_a_set_is_published_then_install_it(sim, fleet, unit_run):
    fleet.start()
    assert unit_run("HU-2", "retry", 2).returncode == 0
    assert sim.log_messages() == ["upgrade not applied yet: store answered 404"] * 2

    fleet.publish("v1", patch_set(1))
    fleet.command("default", "v1")
    assert unit_run("HU-2", "retry", 2, want=False).returncode == 0
    assert sim.log_messages()[2:] == ["upgrade fetched for this car; applying", "upgrade applied"]
    assert sim.read(STATE) == "done\n"
    # Three asks in all: the third was served, and the one after never came.
    [unit] = fleet.command("units").stdout.splitlines()[1:]
    assert unit.split()[5:8] == ["3", "v1", "default"], unit
