#!/usr/bin/python3
"""One name resolution against a local DNS server and one complete HTTPS POST (connection,
TLS 1.3, reply) against a local store, each timed next to curl doing the same call, in
the same run, inside namespaces of their own (only lo, no route out). kelpd's side runs
in one process (the test driver, N calls in a row, two getprop runs per lookup); curl is
one process per call, given the address with --resolve and the test authority with
--cacert, so its figures include its start-up. Run by hand after a default build:

    /usr/bin/python3 bench/net_calls.py [--calls 50]
"""

import argparse
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "sim"))

from kelpsim import SimRoot  # noqa: E402
from kelpsim.build import helper_program, program_version  # noqa: E402
from kelpsim.netsim import DnsServer, HttpsServer, NetPlace, Reply, TestAuthority, answer  # noqa: E402

HOST = "store.test"
BODY = f'{{"unit":"bench","version":"{program_version()}"}}'


def curl_times(place, args, calls):
    """Per call: curl's own name-lookup time and its total, in microseconds."""
    lookups, totals = [], []
    for _ in range(calls):
        r = place.run(["curl", "-s", "-o", "/dev/null", "-w", "%{time_namelookup} %{time_total}",
                       *args])
        lookup, total = (float(x) * 1e6 for x in r.stdout.decode().split())
        lookups.append(lookup)
        totals.append(total)
    return lookups, totals


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=50)
    calls = parser.parse_args().calls
    driver = helper_program("driver/net_driver")
    with tempfile.TemporaryDirectory() as tmp:
        root = SimRoot(Path(tmp) / "root")
        getprop = root.file("/system/bin/getprop")
        getprop.write_text('#!/bin/sh\n[ "$1" = net.dns1 ] && echo 127.0.0.1 || echo\n')
        getprop.chmod(0o755)
        ca = TestAuthority(Path(tmp) / "ca")
        cert, key = ca.issue(HOST)
        with NetPlace(root) as place:
            dns = DnsServer.on(place, lambda q: [answer(q, ["127.0.0.1"])])
            store = HttpsServer(place.listen_tcp(), cert, key, lambda req: Reply(200, b'{"patches":{}}'))
            url = f"https://{HOST}:{store.port}/v1/patches"

            ours = place.run([driver, "time-resolve", calls, HOST]).stdout.decode().split()
            c_lookup, _ = curl_times(place, ["--resolve", f"{HOST}:{store.port}:127.0.0.1",
                                             "--cacert", str(ca.ca_pem), url], calls)
            print(f"resolution  kelpd resolve (DNS query, 2 getprop runs): median {ours[1]} us, "
                  f"min {ours[3]} us over {len(dns.queries)} queries")
            print(f"            curl --resolve name lookup (a table read): median "
                  f"{statistics.median(c_lookup):.0f} us")

            store.tls_versions.clear()
            ours = place.run([driver, "time-post", calls, url, BODY, ca.ca_pem]).stdout.decode().split()
            mine = set(store.tls_versions)
            store.tls_versions.clear()
            _, c_total = curl_times(place, ["--tlsv1.3", "--resolve", f"{HOST}:{store.port}:127.0.0.1",
                                            "--cacert", str(ca.ca_pem), "-H",
                                            "Content-Type: application/json; charset=utf-8",
                                            "-d", BODY, url], calls)
            print(f"HTTPS POST  kelpd post_json (lookup, connect, TLS, reply; {', '.join(mine)}): "
                  f"median {ours[1]} us, min {ours[3]} us")
            print(f"            curl --cacert --resolve ({', '.join(set(store.tls_versions))}): "
                  f"median {statistics.median(c_total):.0f} us, min {min(c_total):.0f} us "
                  "(curl's own time_total, without its process start)")
            store.close()
            dns.close()


if __name__ == "__main__":
    main()
