"""Fixtures of the patch store's tests: the real kelpd-store on a SQLite file or on a
real PostgreSQL server, serving in the test's own network namespace."""

import pytest

from kelpsim.build import helper_program


@pytest.fixture(scope="session")
def postgres_server():
    """One PostgreSQL server per test process; each test gets a database of its own."""
    from kelpsim.postgres import PostgresServer
    server = PostgresServer()
    yield server
    server.stop()


@pytest.fixture(params=["sqlite", "postgres"])
def store_db(request, tmp_path):
    if request.param == "sqlite":
        return str(tmp_path / "store.db")
    return request.getfixturevalue("postgres_server").new_database()


@pytest.fixture
def sqlite_db(tmp_path):
    return str(tmp_path / "store.db")


def _fleet(sim, netplace, test_authority, tmp_path, db):
    from kelpsim.fleet_store import FleetStore
    return FleetStore(tmp_path / "store", db=db, place=netplace, authority=test_authority,
                      url=sim.settings["store_url"])


@pytest.fixture
def fleet(sim, netplace, test_authority, tmp_path, store_db):
    """The store (not yet serving: `fleet.start()`) on SQLite and on PostgreSQL."""
    store = _fleet(sim, netplace, test_authority, tmp_path, store_db)
    yield store
    store.close()


@pytest.fixture
def sqlite_fleet(sim, netplace, test_authority, tmp_path, sqlite_db):
    """The store on a SQLite file only, for what only a file shows."""
    store = _fleet(sim, netplace, test_authority, tmp_path, sqlite_db)
    yield store
    store.close()


@pytest.fixture
def unit_run(sim, netplace, test_authority):
    """One upgrade run of the unit whose serial number is given, as the unit's own code
    makes it, against the store at the built-in URL."""
    path = helper_program("driver/upgrade_driver")
    sim.install_patch_script()
    sim.write("/sim/state/prop/net.dns1", "127.0.0.1")  # the store's own DNS server

    def run(serial, word="run", *args, want=True):
        sim.write("/sim/state/prop/ro.serialno", serial)
        if want:
            sim.write("/data/local/tmp/kelp/patch_state", "wanted\n")
        return netplace.run([path, word, *map(str, args), sim.settings["store_url"],
                             test_authority.ca_pem])
    return run
