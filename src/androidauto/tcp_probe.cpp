#include "androidauto/tcp_probe.h"

#include <array>
#include <string>

#include "androidauto/line_fields.h"
#include "androidauto/proc_reads.h"
#include "core/host_paths.h"

namespace kelpd {

namespace {

constexpr std::array<char, 5> port_suffix(std::uint16_t port) {
    constexpr char digits[] = "0123456789ABCDEF";
    return {':', digits[(port >> 12) & 0xF], digits[(port >> 8) & 0xF], digits[(port >> 4) & 0xF],
            digits[port & 0xF]};
}

constexpr std::array<char, 5> SUFFIX_CHARS = port_suffix(AA_PORT);
constexpr std::string_view AA_PORT_SUFFIX(SUFFIX_CHARS.data(), SUFFIX_CHARS.size());
static_assert(AA_PORT_SUFFIX == ":14A8");

// A table is a few tens of KiB on a busy unit; one read should take all of it.
constexpr std::size_t TABLE_BUFFER = 32 * 1024;

// Up to `N` leading fields of `line`; returns how many were found.
template <std::size_t N>
std::size_t leading_fields(std::string_view line, std::array<std::string_view, N>& out) {
    std::size_t count = 0;
    while (count < N) {
        const std::string_view field = take_field(line);
        if (field.empty()) break;
        out[count++] = field;
    }
    return count;
}

bool is_listening(const AaSocketLine& line) { return line.state == "0A"; }

bool is_connected(const AaSocketLine& line) {
    return line.state == "01" || line.state == "02" || line.state == "03";
}

}  // namespace

bool table_has_aa_socket(std::string_view table, AaSocketTest test) {
    take_line(table);  // the column header
    std::array<std::string_view, 5> fields;
    while (!table.empty()) {
        const std::string_view line = take_line(table);
        if (leading_fields(line, fields) < fields.size()) continue;
        if (!fields[1].ends_with(AA_PORT_SUFFIX)) continue;
        if (test(AaSocketLine{fields[3], fields[4]})) return true;
    }
    return false;
}

bool tcp_tables_have_aa_socket(AaSocketTest test) {
    std::string buf;
    buf.reserve(TABLE_BUFFER);
    for (const std::string_view table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        if (read_whole_into(host_path(table), buf) && table_has_aa_socket(buf, test)) return true;
    }
    return false;
}

bool aa_listening() { return tcp_tables_have_aa_socket(is_listening); }

bool aa_connected() { return tcp_tables_have_aa_socket(is_connected); }

}  // namespace kelpd
