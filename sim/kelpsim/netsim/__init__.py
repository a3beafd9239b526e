"""Network peers for tests of the HTTPS agent and its resolver: a DNS server, HTTPS
servers on a private test authority and a CONNECT proxy. They run as threads of the test
process on sockets opened inside a test's own network namespace (or on 127.0.0.1)."""

from kelpsim.netsim.ca import TestAuthority
from kelpsim.netsim.dns import DnsServer, answer
from kelpsim.netsim.https import HttpsServer, Reply, SilentServer
from kelpsim.netsim.proxy import ConnectProxy
from kelpsim.netsim.place import NetPlace

__all__ = ["TestAuthority", "DnsServer", "answer", "HttpsServer", "Reply", "SilentServer",
           "ConnectProxy", "NetPlace"]
