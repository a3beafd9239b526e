"""The command word, the usage line and a second daemon."""

import pytest

from kelpsim import eventually
from kelpsim.phone import SERVING

USAGE = ("usage: kelpd serve | ap-up [SECS] | ap-down | car-off | reconnect | status | patches"
         " | support-open | qr <TEXT>\n")


@pytest.mark.parametrize("args", [(), ("help",), ("SERVE",), ("serv",), ("serve-now",)])
def test_usage_line_for_missing_or_unknown_word(kelpd, args):
    result = kelpd(*args)
    assert result.returncode == 0
    assert result.stderr.decode() == USAGE
    assert result.stdout == b""


def test_banner_names_address_and_patch_state(sim, daemon):
    d = daemon()
    d.wait_log(SERVING + " (patched=false)")


def test_serve_ignores_further_words(sim, daemon):
    d = daemon("serve", "extra", "words")
    d.wait_log(SERVING + " (patched=false)")


def test_second_serve_logs_bind_error_and_exits_zero(sim, daemon):
    first = daemon()
    first.wait_log(lambda m: m.startswith(SERVING))
    # Its start-up ends with the support refresher's first look, which inserts the rule.
    eventually(lambda: any(c.startswith("iptables -I") for c in sim.calls()),
               "the first daemon's start-up")
    sim.clear_calls()
    before = len(sim.log_messages())

    second = first.run(["serve"])

    assert second.returncode == 0
    new = sim.log_messages()[before:]
    assert new == ["bind 127.0.0.1:47800: Address already in use"]
    assert sim.calls() == []  # neither the recorder nor the hotspot was touched

