// Installing a checked patch set: the files go to WORK_DIR/patches, the patch script
// kelp.sh applies them, its output is kept in patch.log and the outcome in patch_state.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "upgrade/patch_set.h"

namespace kelpd {

inline constexpr std::string_view PATCH_DIR = "patches";
inline constexpr std::string_view PATCH_LOG_FILE = "patch.log";

// `set` must have passed check_patch_set. Blocks for as long as the script runs.
std::expected<void, std::string> install_patch_set(const PatchSet& set);

}  // namespace kelpd
