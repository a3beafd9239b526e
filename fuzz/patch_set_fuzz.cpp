// The checks of a patch set on any set: entries are split at NUL bytes; an entry's first
// byte picks one of the known names (low bits 0-2) or takes the entry's first line as the
// name (3), and with its top bit pads the text to the size limit (bit 6: one byte over).
// A set passes only as exactly the known files, each a kelp patch; a refusal names a
// known file, never a name the store made up.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/line_fields.h"
#include "fuzz_check.h"
#include "upgrade/patch_set.h"

using namespace kelpd;

namespace {

bool kelp_patch(std::string_view text) {
    return text.size() <= upgrade::PATCH_MAX_BYTES && text.starts_with(upgrade::PATCH_HEADER) &&
           text.find(upgrade::PATCH_RESULT_LINE) != std::string_view::npos;
}

bool known(std::string_view name) {
    for (std::string_view file : upgrade::PATCH_FILES) {
        if (name == file) return true;
    }
    return false;
}

upgrade::PatchSet set_from(std::string_view input) {
    upgrade::PatchSet set;
    while (!input.empty()) {
        const std::size_t nul = input.find('\0');
        std::string_view entry = input.substr(0, nul);
        input.remove_prefix(nul == std::string_view::npos ? input.size() : nul + 1);
        if (entry.empty()) continue;
        const auto pick = static_cast<unsigned char>(entry.front());
        entry.remove_prefix(1);
        const std::string name = (pick & 3) < 3 ? std::string(upgrade::PATCH_FILES[pick & 3])
                                                : std::string(core::take_line(entry));
        std::string text(entry);
        if (pick & 0x80) text.resize(upgrade::PATCH_MAX_BYTES + ((pick & 0x40) ? 1 : 0), '\n');
        set[name] = std::move(text);
    }
    return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const upgrade::PatchSet set =
        set_from(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto checked = upgrade::check_patch_set(set);
    bool all_known = set.size() == upgrade::PATCH_FILES.size();
    for (const auto& [name, text] : set) all_known = all_known && known(name);
    if (checked) {
        check(all_known);
        for (const auto& [name, text] : set) check(kelp_patch(text));
        return 0;
    }
    if (!all_known) {
        check(checked.error() == "store sent an unexpected set of files");
        return 0;
    }
    // The first file in name order that is not a patch, and only that one, is named.
    for (const auto& [name, text] : set) {
        if (kelp_patch(text)) continue;
        check(checked.error() == name + " is not a kelp patch");
        return 0;
    }
    check(false);
    return 0;
}
