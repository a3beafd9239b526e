// The stick installer's decision on any stick_attempts, VERSION and installed.version
// texts: input is a flag byte (bit 0 uninstall, bit 1 no stick_attempts, bit 2 no
// installed.version, bit 3 the key already started), then NUL-separated boot id, VERSION,
// stick_attempts and installed.version, each read as the files are (UTF-8, trimmed).
// A start is recorded under this boot and ends in its key, and the record it writes
// stops the same stick from starting again, except where the file cannot hold the key: no
// boot id or a blank version (only the thread's memory of started keys stops those). A
// version of several lines is one key, its line breaks made blanks.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"
#include "fuzz_check.h"
#include "upgrade/stick_installer.h"

using namespace kelpd;

namespace {

std::string_view take_part(std::string_view& input) {
    const std::size_t nul = input.find('\0');
    const std::string_view part = input.substr(0, nul);
    input.remove_prefix(nul == std::string_view::npos ? input.size() : nul + 1);
    return part;
}

std::optional<std::string> as_read(std::string_view text) {
    if (!core::valid_utf8(text)) return std::nullopt;
    return std::string(core::trim(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    upgrade::StickInstallerState state{std::string(take_part(input)), {}};
    const auto version = as_read(take_part(input));
    if (!version) return 0;
    const upgrade::PreparedStick stick{*version, (flags & 1) != 0};
    std::string key = stick.uninstall ? *version + " uninstall" : *version;
    for (char& c : key) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    const auto attempts = (flags & 2) ? std::nullopt : as_read(take_part(input));
    const auto installed = (flags & 4) ? std::nullopt : as_read(take_part(input));
    if (flags & 8) state.started.insert(key);

    const auto start = upgrade::decide_stick(stick, attempts, installed, state);
    if (!start) return 0;
    check(!(flags & 8));
    check(stick.uninstall || installed != stick.version);
    check(start->key == key);
    check(start->attempts_text.starts_with(state.boot_id + "\n"));
    check(start->attempts_text.ends_with(key));

    // Read back as the next look (or the next daemon in this boot) would.
    const bool file_holds_key = !state.boot_id.empty() && as_read(state.boot_id) == state.boot_id &&
                                state.boot_id.find('\n') == std::string::npos && !version->empty();
    if (!file_holds_key) return 0;
    check(!upgrade::decide_stick(stick, as_read(start->attempts_text), installed,
                                 {state.boot_id, {}}));
    return 0;
}
