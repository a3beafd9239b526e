"""Upgrade runs from a real process against the simulated store: what is sent, how each
reply is taken, the patch script's call and outcome, the run lock between two runs and
the recovery after a run killed in the middle of its script."""

import json
import os
import signal
import subprocess

import pytest

from kelpsim import BOUND, eventually
from kelpsim.build import emulated
from kelpsim.netsim import Reply
from kelpsim.store import PATCH_FILES, patch_set, patch_text, patches_reply

WORK = "/data/local/tmp/kelp"
STATE = f"{WORK}/patch_state"
SERIAL = "HU7K-20261220"


def want_upgrade(sim, text="Done\n"):
    sim.write(STATE, text)
    sim.write("/sim/state/prop/ro.serialno", SERIAL)


def state(sim):
    return sim.read(STATE)


def script_calls(sim):
    return [c for c in sim.calls() if c.startswith("kelp.sh")]


def test_a_wanted_upgrade_is_fetched_applied_and_cleaned_up(sim, upgrade_store, upgrade_driver):
    want_upgrade(sim)
    sim.write("/sim/state/kelp_stdout", "step 1 ok\nstep 2 ok\n")
    sim.write("/sim/state/kelp_stderr", "odex rebuilt\n")

    out = upgrade_driver()
    assert (out.returncode, out.stdout) == (0, b"ok\n"), out.stderr

    [request] = upgrade_store.requests
    assert (request.method, request.target) == ("POST", "/v1/patches")
    assert request.headers["content-type"] == "application/json; charset=utf-8"
    assert request.body == b'{"unit":"%s"}' % SERIAL.encode()
    assert script_calls(sim) == [f"kelp.sh patch SRC={WORK}/patches"]
    seen = sim.path / "sim/state/kelp_seen"
    assert {f.name: f.read_text() for f in seen.iterdir()} == patch_set()
    assert state(sim) == "done\n"
    assert sim.read(f"{WORK}/patch.log") == "step 1 ok\nstep 2 ok\nodex rebuilt"
    assert not sim.exists(f"{WORK}/patches")
    assert not sim.exists(f"{WORK}/patch.lock")
    assert sim.log_messages() == ["upgrade fetched for this car; applying", "upgrade applied"]


def failed(out):
    assert out.returncode == 1, out.stderr
    return [line for line in out.stderr.decode().splitlines() if line.startswith("failed: ")]


def four_files():
    return {**patch_set(), "extra-kelp.patch": patch_text("extra")}


def other_case():
    files = patch_set()
    files["Externaldisplay-kelp.patch"] = files.pop("externaldisplay-kelp.patch")
    return files


def bad_files():
    files = patch_set()
    files["phonecoordination-kelp.patch"] = "\ufeff" + files["phonecoordination-kelp.patch"]
    files["externaldisplay-kelp.patch"] = "# kelp odex patch result_sha1 0\n"
    return files


GOOD = json.dumps({"patches": patch_set()})


@pytest.mark.parametrize("reply, error", [
    (Reply(404, b"not here"), "store answered 404"),
    (Reply(204, b""), "store answered 204"),
    (Reply(200, b"{}"), 'bad response: missing field "patches"'),
    (Reply(200, b"[]"), "bad response: expected an array of one element, not 0"),
    (Reply(200, ('{"patches": {}, "patches": %s}' % json.dumps(patch_set())).encode()),
     'bad response: duplicate field "patches"'),
    (Reply(200, b'{"patches": {"a": 1}}'), 'bad response: "patches" is not an object of strings'),
    (Reply(200, GOOD[:-5].encode()), "bad response: parse error at line 1, column"),
    (Reply(200, body_size=10_485_761), "bad response: "),
    (Reply(200, GOOD.encode(), cut_after=100), "bad response: "),
    (patches_reply(four_files()), "store sent an unexpected set of files"),
    (patches_reply(other_case()), "store sent an unexpected set of files"),
    (patches_reply(bad_files()), "externaldisplay-kelp.patch is not a kelp patch"),
], ids=["404", "204", "empty-object", "empty-array", "patches-twice", "not-strings", "cut-json",
        "over-10MiB", "cut-body", "four-files", "name-case", "two-bad-files"])
def test_a_refused_reply_is_recorded_and_nothing_is_written(sim, upgrade_store, upgrade_driver,
                                                            reply, error):
    want_upgrade(sim)
    upgrade_store.answer(reply)
    [line] = failed(upgrade_driver())
    assert line.startswith("failed: " + error), line
    assert state(sim) == "error: " + line[len("failed: "):] + "\n"
    assert script_calls(sim) == []
    assert not sim.exists(f"{WORK}/patches")
    assert not sim.exists(f"{WORK}/patch.lock")
    assert len(upgrade_store.requests) == 1


@pytest.mark.parametrize("body", [
    json.dumps([patch_set()]),
    json.dumps({"note": [1, 2], "patches": patch_set(), "more": {"patches": 1}}),
], ids=["one-element-array", "other-members"])
def test_accepted_reply_forms(sim, upgrade_store, upgrade_driver, body):
    want_upgrade(sim)
    upgrade_store.answer(Reply(200, body.encode()))
    out = upgrade_driver()
    assert out.returncode == 0, out.stderr
    assert state(sim) == "done\n"


def test_request_failures_and_a_plain_http_url(sim, upgrade_store, upgrade_driver):
    want_upgrade(sim)
    upgrade_store.down()
    [line] = failed(upgrade_driver())
    assert line.startswith("failed: request failed: "), line
    assert state(sim) == "error: " + line[len("failed: "):] + "\n"

    upgrade_store.up()
    queries = len(upgrade_store.dns.queries)
    [line] = failed(upgrade_driver(url=f"http://{upgrade_store.host}/v1/patches"))
    assert line == "failed: refusing a non-HTTPS store URL"
    assert state(sim) == "error: refusing a non-HTTPS store URL\n"
    assert upgrade_store.requests == [] and len(upgrade_store.dns.queries) == queries


def test_outside_text_in_a_failure_is_escaped_where_printed_and_stored(
        sim, upgrade_store, upgrade_driver):
    want_upgrade(sim)
    target = "http://evil.test/a\u202eb\u009bc"
    # The head carries the target's UTF-8 bytes as they stand.
    upgrade_store.answer(Reply.redirect(target.encode().decode("latin-1")))
    [line] = failed(upgrade_driver())
    assert line == r"failed: request failed: redirect to a non-HTTPS URL: " \
                   r"http://evil.test/a\u{202e}b\u{9b}c"
    assert state(sim) == "error: " + line[len("failed: "):] + "\n"


def _many_members():
    digits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-"

    def name(i):
        out = ""
        while True:
            out, i = digits[i % 64] + out, i // 64
            if not i:
                return out
    return ('{"patches":{' + ",".join(f'"{name(i)}":""' for i in range(10**6)) + "}}").encode()


def _many_values(opening, closing):
    return opening + b"0," * ((STORE_MAX - len(opening) - len(closing)) // 2 - 1) + b"0" + closing


def _one_huge_string(opening, closing):
    return opening + b'"' + b"p" * (STORE_MAX - len(opening) - len(closing) - 2) + b'"' + closing


STORE_MAX = 10_485_760
GOOD = json.dumps(patch_set()).encode()


def _measured_run(netplace, upgrade_driver, upgrade_store, **kwargs):
    """A run under /usr/bin/time: its stderr lines without the peak, and the peak in KiB (under
    emulation the guest's alone: less the peak of the same program printing its usage)."""
    def run(*args):
        out = netplace.run(["/usr/bin/time", "-f", "maxrss %M", upgrade_driver.path, *args],
                           **kwargs)
        lines = out.stderr.decode().splitlines()
        return out, lines[:-1], int(lines[-1].removeprefix("maxrss "))
    out, lines, kib = run("run", upgrade_store.url, upgrade_store.ca_pem)
    if emulated():
        kib -= run()[2]
    return out, lines, kib


# Replies at the 10 MiB bound whose shape once cost the run over 280 MB: it keeps only what
# it uses of them, so its memory stays a small multiple of the body's size.
@pytest.mark.parametrize("body, error", [
    (_many_members, "store sent an unexpected set of files"),
    (lambda: _many_values(b"[" + GOOD + b",", b"]"), "bad response: expected an array of one "
                                                     "element, not "),
    (lambda: _many_values(b'{"patches":[', b"]}"), 'bad response: "patches" is not an object '
                                                  "of strings"),
    (lambda: _many_values(b'{"patches":' + GOOD + b',"note":[', b"]}"), None),
    (lambda: _one_huge_string(b'{"patches":' + GOOD[:-1] + b',"androidauto-kelp.patch":', b"}}"),
     "androidauto-kelp.patch is not a kelp patch"),
    (lambda: _one_huge_string(b'{"patches":' + GOOD + b',"note":', b"}"), None),
], ids=["a-million-members", "millions-in-the-array", "millions-in-patches", "millions-dropped",
        "one-huge-patch", "one-huge-string-dropped"])
def test_a_reply_at_the_bound_costs_a_small_multiple_of_its_size(
        sim, netplace, upgrade_store, upgrade_driver, body, error):
    want_upgrade(sim)
    reply = body()
    assert len(reply) <= STORE_MAX
    upgrade_store.answer(Reply(200, reply))
    # Reading millions of values takes a sanitized build on a busy core minutes.
    out, lines, kib = _measured_run(netplace, upgrade_driver, upgrade_store, timeout=4 * BOUND)
    if error is None:
        assert out.stdout == b"ok\n", out.stderr
    else:
        assert lines[0].startswith("failed: " + error), lines
    print(f"max RSS {kib} KiB for a body of {len(reply)} bytes")
    if not os.environ.get("KELPD_SANITIZED"):  # a sanitizer's shadow memory and quarantine
        assert kib * 1024 < 3 * STORE_MAX, f"{kib} KiB"


@pytest.mark.skipif(bool(os.environ.get("KELPD_SANITIZED")),
                    reason="a sanitizer's leak check refuses to run under strace")
def test_a_run_flushes_only_the_state_it_ends_at(sim, netplace, upgrade_store, upgrade_driver,
                                                tmp_path):
    want_upgrade(sim)
    trace = tmp_path / "sync.trace"
    out = netplace.run(["strace", "-f", "-qq", "-y", "-o", trace,
                        "-e", "trace=fsync,fdatasync,sync_file_range,syncfs,sync",
                        upgrade_driver.path, "run", upgrade_store.url, upgrade_store.ca_pem])
    assert out.stdout == b"ok\n", out.stderr
    assert state(sim) == "done\n"
    synced = [line.split("<", 1)[1].split(">", 1)[0]
              for line in trace.read_text().splitlines() if "sync" in line]
    # The new patch_state, then the folder that its rename changed: nothing of the patch
    # files, "fetching", "applying" or patch.log.
    work = str(sim.work(""))
    assert len(synced) == 2, synced
    assert synced[0].startswith(f"{work}/.patch_state.") and synced[1] == work


@pytest.mark.parametrize("text, fetches", [
    (None, False), ("done", False), ("done\n", False), (" \n done \t\n", False),
    ("Done", True), ("", True), ("error: store answered 503\n", True),
])
def test_the_patch_state_decides_whether_the_store_is_asked(sim, upgrade_store, upgrade_driver,
                                                            text, fetches):
    if text is not None:
        sim.write(STATE, text)
    out = upgrade_driver()
    assert (out.returncode, out.stdout) == (0, b"ok\n"), out.stderr
    assert len(upgrade_store.requests) == int(fetches)
    assert (upgrade_store.dns.queries != []) == fetches
    if fetches:
        assert state(sim) == "done\n"
    else:
        assert not sim.exists(STATE) if text is None else state(sim) == text
        assert sim.log_messages() == []


def test_a_failing_script_names_its_error_line(sim, upgrade_store, upgrade_driver):
    want_upgrade(sim)
    sim.write("/sim/state/kelp_stdout", "step 1 ok\n   ERROR: odex mismatch  \n")
    sim.write("/sim/state/kelp_stderr", "ERROR: second\n")
    sim.set_knob("kelp_status", "3")
    [line] = failed(upgrade_driver())
    assert line == "failed: kelp.sh patch exited 3: ERROR: odex mismatch"
    assert state(sim) == "error: ERROR: odex mismatch\n"
    assert sim.read(f"{WORK}/patch.log") == \
        "step 1 ok\n   ERROR: odex mismatch  \nERROR: second"
    assert not sim.exists(f"{WORK}/patches")
    assert sim.log_messages() == ["upgrade fetched for this car; applying"]


@pytest.mark.parametrize("stream", ["kelp_stdout", "kelp_stderr"])
def test_a_script_printing_megabytes_leaves_its_whole_output_and_its_error_line(
        sim, netplace, upgrade_store, upgrade_driver, stream):
    want_upgrade(sim)
    bulk = "".join(f"step {i} ok {'.' * 40}\n" for i in range(3 * 2**20 // 50))
    sim.write(f"/sim/state/{stream}", bulk + "ERROR: last step failed\n")
    sim.set_knob("kelp_status", "1")
    out, _, kib = _measured_run(netplace, upgrade_driver, upgrade_store)
    assert failed(out) == ["failed: kelp.sh patch exited 1: ERROR: last step failed"]
    assert state(sim) == "error: ERROR: last step failed\n"
    assert sim.read(f"{WORK}/patch.log") == bulk + "ERROR: last step failed"
    if not os.environ.get("KELPD_SANITIZED"):  # the output streams through, never held
        assert kib * 1024 < 3 * 2**20 + 16 * 2**20, f"{kib} KiB"


def start_run(sim, netplace, upgrade_driver, upgrade_store):
    """An upgrade run in the background whose script holds until kelp_hold goes."""
    sim.set_knob("kelp_hold")
    proc = subprocess.Popen(
        ["nsenter", f"--net=/proc/{netplace.pid}/ns/net", "--", upgrade_driver.path, "run",
         upgrade_store.url, upgrade_store.ca_pem],
        env=dict(os.environ, KELPD_ROOT=str(sim.path)), stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    eventually(lambda: sim.knob("kelp_running"), "the patch script running")
    return proc


def test_a_second_run_while_one_applies_fails_at_once(sim, netplace, upgrade_store,
                                                      upgrade_driver):
    want_upgrade(sim)
    first = start_run(sim, netplace, upgrade_driver, upgrade_store)
    try:
        [line] = failed(upgrade_driver())
        assert line == "failed: another upgrade run is in progress"
        assert state(sim) == "applying\n"
        assert len(upgrade_store.requests) == 1
    finally:
        sim.set_knob("kelp_hold", False)
        out, err = first.communicate(timeout=2 * BOUND)
    assert (first.returncode, out) == (0, b"ok\n"), err
    assert state(sim) == "done\n"


def kill_a_run_inside_its_script(sim, netplace, upgrade_driver, upgrade_store):
    """A wanted upgrade's run, killed while its script holds; the script goes on."""
    want_upgrade(sim)
    killed = start_run(sim, netplace, upgrade_driver, upgrade_store)
    killed.send_signal(signal.SIGKILL)
    killed.communicate(timeout=BOUND)


def test_a_script_that_outlives_its_killed_run_keeps_the_next_run_out_until_it_ends(
        sim, netplace, upgrade_store, upgrade_driver):
    kill_a_run_inside_its_script(sim, netplace, upgrade_driver, upgrade_store)
    try:
        # The orphaned script still holds the run lock it was handed.
        [line] = failed(upgrade_driver())
        assert line == "failed: another upgrade run is in progress"
        assert len(script_calls(sim)) == 1, "no second script beside the first"
        assert len(upgrade_store.requests) == 1
    finally:
        sim.set_knob("kelp_hold", False)
    eventually(lambda: sim.knob("kelp_applied"), "the orphaned script's end")
    out = upgrade_driver()
    assert (out.returncode, out.stdout) == (0, b"ok\n"), out.stderr
    assert state(sim) == "done\n"


def test_a_run_killed_inside_the_script_leaves_a_lock_the_next_run_takes_once_it_ends(
        sim, netplace, upgrade_store, upgrade_driver):
    kill_a_run_inside_its_script(sim, netplace, upgrade_driver, upgrade_store)
    sim.set_knob("kelp_hold", False)  # the orphaned script ends on its own
    eventually(lambda: sim.knob("kelp_applied"), "the orphaned script's end")
    assert state(sim) == "applying\n"
    assert {f.name for f in sim.work("patches").iterdir()} == set(PATCH_FILES)
    # The dead run's lock is taken whatever its time says, a time in the future included.
    lock = sim.work("patch.lock")
    future = lock.stat().st_mtime + 3600
    os.utime(lock, (future, future))

    upgrade_store.answer(patches_reply(patch_set(version=2)))
    out = upgrade_driver()
    assert (out.returncode, out.stdout) == (0, b"ok\n"), out.stderr
    assert state(sim) == "done\n"
    assert not sim.exists(f"{WORK}/patches") and not sim.exists(f"{WORK}/patch.lock")
    seen = sim.path / "sim/state/kelp_seen"
    assert {f.name: f.read_text() for f in seen.iterdir()} == patch_set(version=2)
    assert len(upgrade_store.requests) == 2


def test_retry_rounds_log_each_failure_and_stop_once_applied(sim, upgrade_store, upgrade_driver):
    """The driver's rounds are the daemon's retry with its minute shortened."""
    assert upgrade_driver("retry", 3).returncode == 0
    assert sim.log_messages() == [] and upgrade_store.dns.queries == []

    want_upgrade(sim, "error: request failed: host not found\n")
    upgrade_store.down()
    assert upgrade_driver("retry", 3).returncode == 0
    lines = sim.log_messages()
    assert len(lines) == 3, lines
    assert all(m.startswith("upgrade not applied yet: request failed: ") for m in lines), lines

    upgrade_store.up()
    assert upgrade_driver("retry", 3).returncode == 0
    assert sim.log_messages()[3:] == ["upgrade fetched for this car; applying", "upgrade applied"]
    assert len(upgrade_store.requests) == 1
    assert state(sim) == "done\n"
