"""The event log: line format, both copies, rotation past 1 MiB, multi-line messages."""

import datetime
import re

import pytest

STAMP = re.compile(r"^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)Z ")
LIMIT = 1_048_576


def test_first_line_creates_the_log_and_goes_to_stderr(sim, core_driver):
    before = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    result = core_driver("log", "hello there")
    after = datetime.datetime.now(datetime.timezone.utc)

    text = sim.work("kelpd.log").read_text()
    assert result.stderr.decode() == text
    m = STAMP.match(text)
    assert m, text
    assert text[m.end():] == "hello there\n"
    stamp = datetime.datetime(*map(int, m.groups()), tzinfo=datetime.timezone.utc)
    assert before <= stamp <= after


def test_multi_line_message_continues_without_stamp(sim, core_driver):
    core_driver("log", "first\nsecond")
    lines = sim.work("kelpd.log").read_text().split("\n")
    assert STAMP.match(lines[0]) and lines[0].endswith(" first")
    assert lines[1:] == ["second", ""]


@pytest.mark.parametrize("size, rotates", [(LIMIT, False), (LIMIT + 1, True)])
def test_rotation_only_strictly_past_one_mebibyte(sim, core_driver, size, rotates):
    log, old = sim.work("kelpd.log"), sim.work("kelpd.log.1")
    log.write_bytes(b"x" * (size - 1) + b"\n")
    old.write_text("older generation\n")

    core_driver("log", "next")

    if rotates:
        assert old.stat().st_size == size  # the older generation was replaced
        assert STAMP.match(log.read_text()) and log.read_text().endswith(" next\n")
        assert log.read_text().count("\n") == 1
    else:
        assert old.read_text() == "older generation\n"
        assert log.stat().st_size > size and log.read_text().endswith(" next\n")


def test_missing_work_dir_still_logs_to_stderr(sim, core_driver):
    sim.work().rmdir()
    sim.work().parent.chmod(0o555)  # start-up cannot recreate it
    try:
        result = core_driver("log", "nowhere to go")
    finally:
        sim.work().parent.chmod(0o755)
    assert result.returncode == 0
    assert result.stderr.decode().endswith("Z nowhere to go\n")


def test_panic_names_where_and_what_and_ends_only_its_thread(sim, core_driver):
    result = core_driver("throw-in-thread")
    assert result.returncode == 0
    assert sim.log_messages() == ["PANIC: thread worker: broken invariant", "main goes on"]

    result = core_driver("throw-in-main")
    assert result.returncode == 1
    assert sim.log_messages()[-1] == "PANIC: main: main failed"
