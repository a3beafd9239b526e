"""Fixtures shared by the system tests: a fresh simulated head unit per test, daemons in
their own namespaces, and the logs of a failed test attached to its report."""

import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "sim"))

from kelpsim import BOUND, Daemon, SimRoot, run_command  # noqa: E402
from kelpsim.build import helper_program  # noqa: E402
from kelpsim.daemon import inheritable_descriptors  # noqa: E402


SANITIZER_OPTIONS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")


@pytest.fixture(autouse=True)
def sanitizer_reports(tmp_path, monkeypatch):
    """A sanitized kelpd (and any sanitized test helper) writes its reports into the
    test's folder; any report fails the test. A normal build ignores the variables."""
    folder = tmp_path / "sanitizer"
    folder.mkdir()
    for name in SANITIZER_OPTIONS:
        log = f"log_path={folder}/{name.split('_')[0].lower()}"
        monkeypatch.setenv(name, ":".join(filter(None, (os.environ.get(name), log))))
    yield
    reports = sorted(folder.iterdir())
    if reports:
        pytest.fail("sanitizer reports:\n" + "\n".join(p.read_text(errors="replace")
                                                       for p in reports), pytrace=False)


@pytest.fixture
def sim(tmp_path):
    return SimRoot(tmp_path / "root")


@pytest.fixture
def daemon(sim):
    """Starts `kelpd serve` (or other words) on the test's head unit; stops it afterwards,
    once it is seen that a program it starts could inherit none of its descriptors."""
    started = []

    def start(*args, env=None, **options):
        d = Daemon(sim, args or ("serve",), env=env, **options).start()
        started.append(d)
        return d

    yield start
    # A sanitizer's runtime reads its own files without close-on-exec.
    inheritable = {} if os.environ.get("KELPD_SANITIZED") else {
        d.pid: inheritable_descriptors(d.pid) for d in started if d.proc.poll() is None}
    for d in started:
        d.stop()
    assert not any(inheritable.values()), f"descriptors without close-on-exec: {inheritable}"


@pytest.fixture
def kelpd(sim):
    """Runs a one-shot kelpd command on the test's head unit."""
    def run(*args, **kw):
        return run_command(sim, args, **kw)
    return run


@pytest.fixture
def kelpd_serve(sim, daemon):
    """`kelpd serve` on a head unit that serves a phone at once (kelpsim.phone)."""
    from kelpsim.phone import BANNER, quick_head_unit
    quick_head_unit(sim)
    d = daemon()
    d.wait_log(BANNER)
    return d


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    root = item.funcargs.get("sim") if hasattr(item, "funcargs") else None
    if report.failed and root is not None:
        report.sections.append(("kelpd.log", root.log_text()))
        report.sections.append(("calls.log", "\n".join(root.calls())))


@pytest.fixture
def core_driver(sim):
    """Runs the test-only core driver (event log, shell runner) on the test's head unit."""
    import subprocess

    path = helper_program("driver/core_driver")

    def run(*args):
        return subprocess.run([path, *args], env=dict(os.environ, KELPD_ROOT=str(sim.path)),
                              capture_output=True, timeout=2 * BOUND, stdin=subprocess.DEVNULL)
    return run


@pytest.fixture
def netplace(sim):
    """Fresh namespaces with only lo up, for the network peers of kelpsim.netsim."""
    from kelpsim.netsim import NetPlace
    place = NetPlace(sim)
    yield place
    place.close()


@pytest.fixture(scope="session")
def test_authority(tmp_path_factory):
    from kelpsim.netsim import TestAuthority
    return TestAuthority(tmp_path_factory.mktemp("ca"))


@pytest.fixture
def net_driver(netplace):
    """Runs the test-only net driver (resolve, post) inside `netplace`."""
    path = helper_program("driver/net_driver")

    def run(*args, env=None, timeout=2 * BOUND):
        r = netplace.run([path, *map(str, args)], env=env, timeout=timeout)
        return r.stdout.decode(errors="replace")
    return run


@pytest.fixture
def upgrade_store(sim, netplace, test_authority):
    """The store at the built-in URL's host, on the simulated head unit's network, and
    the patch script on the head unit."""
    from kelpsim.store import TestStore
    sim.install_patch_script()
    store = TestStore(sim, netplace, test_authority)
    yield store
    store.close()


@pytest.fixture
def upgrade_driver(netplace, upgrade_store):
    """Runs the test-only upgrade driver (run, retry) inside `netplace` against the test
    store; `url` replaces the store's."""
    path = helper_program("driver/upgrade_driver")

    def run(word="run", *args, url=None, timeout=2 * BOUND):
        argv = [path, word, *map(str, args), url or upgrade_store.url, upgrade_store.ca_pem]
        return netplace.run(argv, timeout=timeout)
    run.path = path
    return run
