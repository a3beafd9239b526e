// The reader of the kernel's TCP tables on any text: every line it hands to the test is a
// data line whose local address is on Android Auto's port, its fields are single pieces
// of that line, and the scan stops at the first line that passes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "androidauto/tcp_probe.h"
#include "core/line_fields.h"
#include "fuzz_check.h"

using namespace kelpd;

namespace {

std::string_view table;
unsigned lines_seen = 0;
unsigned pass_at = 0;

bool piece_of_table(std::string_view field) {
    if (field.empty() || field.data() < table.data() ||
        field.data() + field.size() > table.data() + table.size()) {
        return false;
    }
    for (char c : field) {
        if (core::is_field_space(c)) return false;
    }
    return true;
}

bool test(const androidauto::AaSocketLine& line) {
    check(piece_of_table(line.state) && piece_of_table(line.queues));
    check(line.state.data() > table.data() + table.find('\n'));  // never the header
    return ++lines_seen == pass_at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte: which AA_PORT line passes the test (0: none).
    pass_at = data[0] % 8;
    table = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
    lines_seen = 0;
    const bool found = androidauto::table_has_aa_socket(table, test);
    check(found == (pass_at != 0 && lines_seen == pass_at));
    return 0;
}
