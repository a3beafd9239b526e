"""What the operator's commands do to what units are served: publishing only what a unit
would accept, sets that never change, the default, staged shares, assignments, stopping,
rolling back and retiring; and two servers on one database seeing every change at once."""

import pytest

from kelpsim.fleet_store import unit_bucket, units_in_share
from kelpsim.store import PATCH_FILES, patch_set, patch_text


def with_file(name, text):
    return {**patch_set(), name: text}


def renamed(old, new):
    files = patch_set()
    files[new] = files.pop(old)
    return files


@pytest.mark.parametrize("files, error", [
    (with_file("extra-kelp.patch", patch_text("extra")), "store sent an unexpected set of files"),
    ({n: patch_text(n) for n in PATCH_FILES[:2]}, "store sent an unexpected set of files"),
    (renamed("androidauto-kelp.patch", "Androidauto-kelp.patch"),
     "store sent an unexpected set of files"),
    (with_file("phonecoordination-kelp.patch", "\ufeff" + patch_text("p")),
     "phonecoordination-kelp.patch is not a kelp patch"),
    (with_file("androidauto-kelp.patch", "# kelp odex patch result_sha1 0\n"),
     "androidauto-kelp.patch is not a kelp patch"),
    (with_file("externaldisplay-kelp.patch", patch_text("e") + "#" * (65_536 - 60)),
     "externaldisplay-kelp.patch is not a kelp patch"),
    (with_file("externaldisplay-kelp.patch", b"# kelp odex patch\nresult_sha1 \xff\n"),
     "externaldisplay-kelp.patch is not UTF-8 text"),
], ids=["four-files", "two-files", "name-case", "bom", "result-line-first", "over-64KiB",
        "not-utf8"])
def test_a_set_the_unit_would_refuse_is_not_published(fleet, files, error):
    out = fleet.publish("v1", files, check=False)
    assert (out.returncode, out.stderr) == (1, f"kelpd-store: cannot publish v1: {error}\n")
    assert fleet.command("sets").stdout.splitlines()[1:] == []
    assert fleet.command("changes").stdout == ""


def test_a_file_at_the_size_bound_is_published(fleet):
    text = patch_text("e")
    fleet.publish("v1", with_file("externaldisplay-kelp.patch", text + "#" * (65_536 - len(text))))


def test_a_published_set_never_changes_and_names_are_checked(fleet):
    fleet.publish("v1", patch_set(1))
    out = fleet.publish("v1", patch_set(2), check=False)
    assert out.returncode == 1
    assert "set v1 is already published" in out.stderr
    for name in ("", "-v", "a/b", "x" * 65, "v<1>"):
        out = fleet.publish(name, patch_set(2), check=False)
        assert out.returncode == 1 and "bad set name" in out.stderr, name
    fleet.command("default", "v1")
    fleet.start()
    assert fleet.ask("HU-1") == (200, {"patches": patch_set(1)})


def served(fleet, units, port=None):
    """unit -> (set version served or None, reason) as the units table records it."""
    got = {}
    for unit in units:
        status, body = fleet.ask(unit, port)
        got[unit] = body["patches"]["androidauto-kelp.patch"].split()[4] if status == 200 else None
    rows = [line.split() for line in fleet.command("units").stdout.splitlines()[1:]]
    reasons = {row[0]: (row[6], row[7]) for row in rows}
    return {u: (got[u], reasons[u]) for u in units}


def test_a_roll_out_from_default_to_staged_share_to_all_and_back(fleet):
    for version in (1, 2, 3):
        fleet.publish(f"v{version}", patch_set(version))
    fleet.start()
    inside = units_in_share(10, 3)            # in the 10% share
    grown = units_in_share(40, 3, prefix="G")
    grown = [u for u in grown if unit_bucket(u) >= 10][:2]  # in at 40%, not at 10%
    outside = units_in_share(40, 3, inside=False)
    units = inside + grown + outside

    assert all(v == (None, ("-", "none")) for v in served(fleet, units).values())

    fleet.command("default", "v1")
    assert set(served(fleet, units).values()) == {("v1", ("v1", "default"))}

    fleet.command("stage", "v2", "10")
    got = served(fleet, units)
    assert {u: got[u] for u in inside} == {u: ("v2", ("v2", "staged")) for u in inside}
    assert {got[u] for u in grown + outside} == {("v1", ("v1", "default"))}

    fleet.command("stage", "v2", "40")  # the share grows: who was in stays in
    got = served(fleet, units)
    assert {got[u] for u in inside + grown} == {("v2", ("v2", "staged"))}
    assert {got[u] for u in outside} == {("v1", ("v1", "default"))}

    fleet.command("assign", outside[0], "v3")  # one unit of its own, whatever the roll-out
    assert served(fleet, outside[:1]) == {outside[0]: ("v3", ("v3", "assigned"))}

    fleet.command("default", "v2")  # to all: the staging ends
    got = served(fleet, units)
    assert {got[u] for u in units if u != outside[0]} == {("v2", ("v2", "default"))}

    fleet.command("rollback")
    assert {got for u, got in served(fleet, units).items() if u != outside[0]} == {
        ("v1", ("v1", "default"))}

    fleet.command("retire", "v3")  # the assigned unit follows the roll-out again
    assert served(fleet, outside[:1]) == {outside[0]: ("v1", ("v1", "default"))}

    fleet.command("stage", "v2", "10")
    fleet.command("stop")
    assert set(served(fleet, inside).values()) == {("v1", ("v1", "default"))}

    states = {row.split()[0]: " ".join(row.split()[3:-3])
              for row in fleet.command("sets").stdout.splitlines()[1:]}
    assert states == {"v1": "default", "v2": "published", "v3": "retired"}
    changes = fleet.command("changes", "100").stdout.splitlines()
    assert len(changes) == 12, changes
    assert changes[0].endswith("stopped staging v2 at 10%; its units get the default again")


@pytest.mark.parametrize("command, error", [
    (("default", "v9"), "no set named v9"),
    (("stage", "v1", "101"), "the share is 0 to 100 percent"),
    (("stage", "v1", "10"), "v1 is the default already: every unit has it"),
    (("stop",), "no set is staged"),
    (("rollback",), "no set before the default to roll back to"),
    (("assign", "HU-1", "v0"), "set v0 is retired"),
    (("unassign", "HU-1"), 'unit "HU-1" has no set of its own'),
    (("retire", "v0"), "set v0 is retired"),
])
def test_a_change_that_cannot_be_made_says_why_and_changes_nothing(fleet, command, error):
    fleet.publish("v0", patch_set(0))
    fleet.publish("v1", patch_set(1))
    fleet.command("retire", "v0")
    fleet.command("default", "v1")
    before = fleet.command("changes").stdout
    out = fleet.command(*command, check=False)
    assert (out.returncode, out.stderr) == (1, f"kelpd-store: {error}\n")
    assert fleet.command("changes").stdout == before


def test_two_servers_on_one_database_serve_each_change_at_once(fleet):
    fleet.publish("v1", patch_set(1))
    fleet.publish("v2", patch_set(2))
    fleet.command("default", "v1")
    fleet.start()
    other = type(fleet)(fleet.folder / "second", db=fleet.db, place=fleet.place,
                        authority=fleet.authority, url=fleet.url.replace("/v1", ":8443/v1"))
    try:
        other.start("--no-page", dns=False)
        for port in (fleet.port, other.port):
            assert served(fleet, ["HU-1"], port) == {"HU-1": ("v1", ("v1", "default"))}
        fleet.command("default", "v2")
        for port in (other.port, fleet.port):
            assert served(fleet, ["HU-1"], port) == {"HU-1": ("v2", ("v2", "default"))}
        [row] = fleet.command("units").stdout.splitlines()[1:]
        assert row.split()[5] == "4"  # asks through both
    finally:
        other.close()
