"""A real PostgreSQL server for the store's tests: a cluster that initdb makes in a fresh
folder, listening only on a unix socket in that folder, run as an unprivileged user when
the tests run as root (the server refuses to run as root)."""

import glob
import os
import pwd
import shutil
import subprocess
import tempfile
from pathlib import Path

from kelpsim.waiting import BOUND


def postgres_bin():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_ctl"))
    return Path(found[-1]).parent if found else None


class PostgresServer:
    USER = "kelp"

    def __init__(self, cores=None):
        """`cores`: the CPUs the server runs on (taskset's list), for benchmarks."""
        self.bin = postgres_bin()
        assert self.bin, "PostgreSQL is not installed (scripts/bootstrap installs it)"
        # Not under the tests' own folders: the server's user must reach it.
        self.folder = Path(tempfile.mkdtemp(prefix="kelpd-postgres-"))
        self._as = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.folder, nobody.pw_uid, nobody.pw_gid)
            self._as = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
                        "--clear-groups", "--"]
        self._databases = 0
        data = self.folder / "data"
        self._run("initdb", "-D", data, "-U", self.USER, "--auth=trust", "-E", "UTF8",
                  "--no-sync", "--no-instructions")
        # Only the folder's socket; fsync off, as nothing here must outlive a power cut.
        pinned = ["taskset", "-c", cores] if cores else []
        self._run("pg_ctl", "-D", data, "-l", self.folder / "server.log", "-w", "-t", str(BOUND),
                  "-o", f"-k {self.folder} -c listen_addresses='' -c fsync=off "
                        "-c max_connections=200", "start", pinned=pinned)

    def _run(self, program, *args, pinned=()):
        out = subprocess.run([*pinned, *self._as, self.bin / program, *map(str, args)],
                             cwd=self.folder,
                             capture_output=True, text=True, timeout=2 * BOUND,
                             stdin=subprocess.DEVNULL)
        assert out.returncode == 0, f"{program}: {out.stdout}{out.stderr}"
        return out

    def new_database(self):
        """The connection string of a new, empty database."""
        self._databases += 1
        name = f"store{self._databases}"
        self._run("createdb", "-h", self.folder, "-U", self.USER, name)
        return f"host={self.folder} user={self.USER} dbname={name}"

    def log(self):
        return (self.folder / "server.log").read_text(errors="replace")

    def stop(self):
        subprocess.run([*self._as, self.bin / "pg_ctl", "-D", self.folder / "data", "-m",
                        "immediate", "stop"], cwd=self.folder, capture_output=True,
                       timeout=2 * BOUND, stdin=subprocess.DEVNULL)
        shutil.rmtree(self.folder, ignore_errors=True)
