// Whether Android Auto listens on, or holds a phone's connection on, its TCP port, as
// the kernel's TCP tables show it. Polled every 100-250 ms: nothing is cached, nothing
// is logged, and an unreadable table counts as holding no match.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/constants.h"

namespace kelpd::androidauto {

// The fields of one table line whose local address is on AA_PORT.
struct AaSocketLine {
    std::string_view state;   // two upper-case hexadecimal digits, e.g. "0A"
    std::string_view queues;  // "tx_queue:rx_queue" in hexadecimal
};

// A test of one such line; a plain function so the scan stays allocation-free.
using AaSocketTest = bool (*)(const AaSocketLine&);

// True when a data line of `table` (the text of /proc/net/tcp or tcp6; the first line is
// the column header) has at least 5 fields, a local address ending in ":14A8" and
// passes `test`.
bool table_has_aa_socket(std::string_view table, AaSocketTest test);

// table_has_aa_socket over /proc/net/tcp, then /proc/net/tcp6; a missing file is skipped.
bool tcp_tables_have_aa_socket(AaSocketTest test);

// A socket on AA_PORT in state 0A.
bool aa_listening();

// A socket on AA_PORT in state 01, 02 or 03 (established, SYN sent, SYN received).
bool aa_connected();

// Android Auto's listening socket has connections waiting to be accepted (the rx_queue of
// a line in state 0A is not 0).
bool aa_listener_backlogged();

}  // namespace kelpd::androidauto
