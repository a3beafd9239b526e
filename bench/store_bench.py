#!/usr/bin/python3
"""kelpd-store under load: 100,000 units in the database, the store on 2 cores (and its
PostgreSQL server on the same 2), the load on other cores: requests per second and p99
latency over TLS, on kept-alive connections and on a new connection per request (as each
unit's run makes), for SQLite and PostgreSQL side by side, beside bench/store_floor, a
minimal server answering the same reply over the same TLS. Then the store's memory.
Run by hand after a default build (not part of scripts/test):

    /usr/bin/python3 bench/store_bench.py [--seconds 10] [--connections 64]
"""

import argparse
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "sim"))

from kelpsim.build import build_dir  # noqa: E402
from kelpsim.netsim import TestAuthority  # noqa: E402
from kelpsim.postgres import PostgresServer  # noqa: E402
from kelpsim.store import patch_set  # noqa: E402

UNITS = 100_000
HOST = "store.test"
STORE_CORES = "0,1"
LOAD_CORES = "2-5"
PORT = 18443


def store(db, *args):
    out = subprocess.run([str(build_dir() / "kelpd-store"), "--db", db, *map(str, args)],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    return out.stdout


def prepare(db, folder):
    """The set published and made the default; the schema is there once this is done."""
    sets = folder / "v1"
    sets.mkdir(exist_ok=True)
    for name, text in patch_set().items():
        (sets / name).write_text(text)
    store(db, "publish", "v1", sets)
    store(db, "default", "v1")


UNITS_SQL = ("INSERT INTO units (unit, first_seen, last_seen, asks, quick_asks, last_set,"
             " last_reason) SELECT 'HU-' || n, 1700000000, 1700000000, 1, 0, 'v1', 'default'")


def fill_sqlite(path):
    with sqlite3.connect(path) as db:
        db.execute(UNITS_SQL + " FROM (WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL"
                   f" SELECT n + 1 FROM s WHERE n < {UNITS - 1}) SELECT n FROM s)")


def fill_postgres(pg, connection):
    subprocess.run([pg.bin / "psql", connection, "-q", "-c",
                    UNITS_SQL + f" FROM generate_series(0, {UNITS - 1}) AS n"], check=True)


def memory(pid):
    status = Path(f"/proc/{pid}/status").read_text().splitlines()
    fields = dict(line.split(":", 1) for line in status)
    return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])


def load(mode, seconds, connections):
    out = subprocess.run(["taskset", "-c", LOAD_CORES, str(build_dir() / "bench/store_load"),
                          str(PORT), HOST, "/v1/patches", str(UNITS), str(connections),
                          str(seconds), mode, "4"], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def run_server(argv, log, seconds, connections):
    proc = subprocess.Popen(["taskset", "-c", STORE_CORES, *map(str, argv)],
                            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    try:
        time.sleep(1.0)
        assert proc.poll() is None, Path(log.name).read_text()
        load("keep", 1, connections)  # warm up
        figures = {mode: load(mode, seconds, connections) for mode in ("keep", "new")}
        figures["memory"] = memory(proc.pid)
        return figures
    finally:
        proc.terminate()
        proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--connections", type=int, default=64)
    a = parser.parse_args()
    folder = Path(tempfile.mkdtemp(prefix="kelpd-store-bench-"))
    authority = TestAuthority(folder / "ca")
    cert, key = authority.issue(HOST)

    lite = str(folder / "store.db")
    prepare(lite, folder)
    fill_sqlite(lite)
    reply = folder / "reply.json"
    reply.write_text(json.dumps({"patches": patch_set()}, separators=(",", ":")))

    pg = PostgresServer(cores=STORE_CORES)
    try:
        pgdb = pg.new_database()
        prepare(pgdb, folder)
        fill_postgres(pg, pgdb)

        serve = ["serve", "--listen", f"127.0.0.1:{PORT}", "--cert", cert, "--key", key,
                 "--no-page", "--threads", "2"]
        program = build_dir() / "kelpd-store"
        results = {}
        with open(folder / "serve.log", "ab") as log:
            results["minimal server, fixed reply"] = run_server(
                [build_dir() / "bench/store_floor", PORT, cert, key, reply, 2], log, a.seconds,
                a.connections)
            results["kelpd-store, SQLite"] = run_server(
                [program, "--db", lite, *serve], log, a.seconds, a.connections)
            results["kelpd-store, PostgreSQL"] = run_server(
                [program, "--db", pgdb, *serve], log, a.seconds, a.connections)
        units = sqlite3.connect(lite).execute("SELECT COUNT(*) FROM units").fetchone()[0]
    finally:
        pg.stop()

    floor = results["minimal server, fixed reply"]
    print(f"{units} units in the database, {a.connections} connections, {a.seconds:.0f} s per "
          f"figure, server on cores {STORE_CORES}, load on {LOAD_CORES}")
    print(f"{'server':30} {'kept req/s':>11} {'p99 ms':>7} {'new req/s':>10} {'p99 ms':>7} "
          f"{'RSS KiB':>8} {'peak KiB':>8}")
    for name, r in results.items():
        k, n = r["keep"], r["new"]
        line = (f"{name:30} {k['rps']:11.0f} {k['p99_us'] / 1000:7.2f} {n['rps']:10.0f} "
                f"{n['p99_us'] / 1000:7.2f} {r['memory'][0]:8} {r['memory'][1]:8}")
        if r is not floor:
            line += (f"   x{k['rps'] / floor['keep']['rps']:.2f} kept,"
                     f" x{n['rps'] / floor['new']['rps']:.2f} new of the minimal server's req/s")
        print(line)
        bad = {s: c for s, c in {**k["statuses"], **n["statuses"]}.items() if s != "200"}
        if bad or k["errors"] or n["errors"]:
            print(f"  not 200: {bad}, errors {k['errors'] + n['errors']}")


if __name__ == "__main__":
    main()
