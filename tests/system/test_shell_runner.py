"""The shell runner in a real process on the simulated head unit."""

import pytest

SIM_PATH = "/sbin:/vendor/bin:/system/sbin:/system/bin:/system/xbin"


def quiet(core_driver, command):
    result = core_driver("run-quiet", command)
    status, _, output = result.stdout.decode().partition("\n")
    return int(status), output


@pytest.mark.parametrize("command, status, output", [
    ("printf 'a\\nb\\n'", 0, "a\nb"),
    ("printf y >&2; printf x", 0, "xy"),           # stdout first, whatever the order
    ("printf '  lead\\t \\n\\n'", 0, "  lead"),      # only the end is trimmed
    ("printf 'a\\377b'", 0, "a\ufffdb"),              # invalid UTF-8 replaced
    ("exit 255", 255, ""),
    ("kill -9 $$", -1, ""),                          # ended by a signal
    ("cat", 0, ""),                                  # stdin is /dev/null
    ("no_such_tool", 127, "sh: 1: no_such_tool: not found"),
])
def test_run_quiet_results(core_driver, command, status, output):
    assert quiet(core_driver, command) == (status, output)


def test_path_is_fixed_and_rest_of_environment_inherited(sim, core_driver, monkeypatch):
    monkeypatch.setenv("KELPD_PROBE", "kept")
    status, output = quiet(core_driver, 'echo "$PATH|$KELPD_PROBE"')
    path, probe = sim.unroot(output).split("|")
    assert path == SIM_PATH and probe == "kept"


def test_shell_that_cannot_start_gives_minus_one_and_error_text(sim, core_driver):
    sim.file("/system/bin/sh").unlink()
    assert quiet(core_driver, "true") == (-1, "No such file or directory")
    core_driver("run-logged", "true")
    assert sim.log_messages() == ["$ true -> -1: No such file or directory"]


@pytest.mark.parametrize("command, line", [
    ("printf 'a\\nb\\n'", "$ printf 'a\\nb\\n' -> 0: a | b"),
    (":", "$ : -> 0"),
    ("echo bad >&2; exit 3", "$ echo bad >&2; exit 3 -> 3: bad"),
])
def test_run_logged_line_forms(sim, core_driver, command, line):
    core_driver("run-logged", command)
    assert sim.log_messages() == [line]


def test_run_to_file_appends_output_and_logs_status(sim, core_driver):
    target = sim.work("job.log")
    target.write_text("before\n")
    core_driver("run-to-file", "cat /no/such/file", str(target))
    assert target.read_text() == "before\ncat: /no/such/file: No such file or directory\n"
    assert sim.log_messages() == [
        "$ cat /no/such/file -> 1 (output in /data/local/tmp/kelp/job.log)"]
