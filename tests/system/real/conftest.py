"""Fixtures of the tests on the real programs' head unit (kelpsim.real): a fresh one per
test, the phone's network namespace linked to it, and a skip, with the kernel's answer as
its reason, where the kernel refuses the namespaces they need."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "sim"))

from kelpsim import SimRoot, real  # noqa: E402


@pytest.fixture(scope="session")
def kernel_allows(tmp_path_factory):
    missing = real.missing_programs()
    if missing:
        pytest.fail(f"missing {', '.join(missing)}: scripts/bootstrap installs them")
    refusal = real.kernel_refusal(SimRoot(tmp_path_factory.mktemp("probe") / "root", real=True))
    if refusal:
        pytest.skip(f"the kernel refuses the namespaces of the real programs: {refusal}")


@pytest.fixture
def sim(tmp_path, kernel_allows):
    return SimRoot(tmp_path / "root", real=True)


@pytest.fixture
def phone_net(sim):
    with real.PhoneNetwork(sim) as net:
        yield net


@pytest.fixture
def real_serve(sim, phone_net):
    """`kelpd serve` on a head unit that serves a phone at once (kelpsim.phone), its
    wlan0 linked to the phone's namespace."""
    from kelpsim.phone import BANNER, quick_head_unit
    quick_head_unit(sim)
    d = real.real_daemon(sim, phone_net).start()
    try:
        d.wait_log(BANNER)
        yield d
    finally:
        d.stop()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A failed test's report also shows the real programs' calls with their outputs (the
    calls log and kelpd's log come from the simulated tests' conftest)."""
    outcome = yield
    report = outcome.get_result()
    root = item.funcargs.get("sim") if hasattr(item, "funcargs") else None
    if report.failed and root is not None:
        for name in ("real.log", "udhcpc.log"):
            f = root.path / "sim" / name
            if f.exists():
                report.sections.append((name, root.unroot(f.read_text(errors="replace"))))
