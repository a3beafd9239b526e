#include "upgrade/patch_set.h"

#include "core/strcat.h"

namespace kelpd::upgrade {

namespace {

bool is_kelp_patch(std::string_view text) {
    return text.size() <= PATCH_MAX_BYTES && text.starts_with(PATCH_HEADER) &&
           text.find(PATCH_RESULT_LINE) != std::string_view::npos;
}

}  // namespace

std::expected<void, std::string> check_patch_set(const PatchSet& set) {
    const std::string unexpected = "store sent an unexpected set of files";
    if (set.size() != PATCH_FILES.size()) return std::unexpected(unexpected);
    for (std::string_view name : PATCH_FILES) {
        if (!set.contains(name)) return std::unexpected(unexpected);
    }
    for (const auto& [name, text] : set) {
        if (!is_kelp_patch(text))
            return std::unexpected(core::str_cat(name, " is not a kelp patch"));
    }
    return {};
}

}  // namespace kelpd::upgrade
