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
