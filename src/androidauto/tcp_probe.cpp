#include "androidauto/tcp_probe.h"

#include <array>
#include <charconv>
#include <string>

#include "core/host_paths.h"
#include "core/line_fields.h"
#include "core/proc_reads.h"

namespace kelpd::androidauto {

namespace {

constexpr std::array<char, 5> port_suffix(std::uint16_t port) {
    constexpr char DIGITS[] = "0123456789ABCDEF";
    return {':', DIGITS[(port >> 12) & 0xF], DIGITS[(port >> 8) & 0xF], DIGITS[(port >> 4) & 0xF],
            DIGITS[port & 0xF]};
}

constexpr std::array<char, 5> SUFFIX_CHARS = port_suffix(core::AA_PORT);
constexpr std::string_view AA_PORT_SUFFIX(SUFFIX_CHARS.data(), SUFFIX_CHARS.size());
static_assert(AA_PORT_SUFFIX == ":14A8");

// A table is a few tens of KiB on a busy unit; one read should take all of it.
constexpr std::size_t TABLE_BUFFER = 32 * 1024;

bool is_listening(const AaSocketLine& line) { return line.state == "0A"; }

bool is_connected(const AaSocketLine& line) {
    return line.state == "01" || line.state == "02" || line.state == "03";
}

// A listener's rx_queue is the number of connections waiting to be accepted.
bool has_waiting_connections(const AaSocketLine& line) {
    if (line.state != "0A") return false;
    const std::size_t colon = line.queues.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view rx = line.queues.substr(colon + 1);
    std::uint64_t value = 0;
    const auto res = std::from_chars(rx.data(), rx.data() + rx.size(), value, 16);
    return res.ec == std::errc{} && res.ptr == rx.data() + rx.size() && value != 0;
}

}  // namespace

bool table_has_aa_socket(std::string_view table, AaSocketTest test) {
    core::take_line(table);  // the column header
    while (!table.empty()) {
        std::string_view rest = core::take_line(table);
        core::take_field(rest);  // slot
        // Most lines are on other ports: look no further than their local address.
        if (!core::take_field(rest).ends_with(AA_PORT_SUFFIX)) continue;
        core::take_field(rest);  // remote address
        const std::string_view state = core::take_field(rest);
        const std::string_view queues = core::take_field(rest);
        if (queues.empty()) continue;  // fewer than 5 fields
        if (test(AaSocketLine{state, queues})) return true;
    }
    return false;
}

bool tcp_tables_have_aa_socket(AaSocketTest test) {
    std::string buf;
    buf.reserve(TABLE_BUFFER);
    for (const std::string_view table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        if (core::read_whole_at(AT_FDCWD, core::host_path(table).c_str(), buf) &&
            table_has_aa_socket(buf, test)) {
            return true;
        }
    }
    return false;
}

bool aa_listening() { return tcp_tables_have_aa_socket(is_listening); }

bool aa_connected() { return tcp_tables_have_aa_socket(is_connected); }

bool aa_listener_backlogged() { return tcp_tables_have_aa_socket(has_waiting_connections); }

}  // namespace kelpd::androidauto
