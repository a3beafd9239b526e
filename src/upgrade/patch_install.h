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

// What a failed script says went wrong: its first line holding "ERROR", trimmed, or
// "see patch.log".
std::string script_error_detail(std::string_view output);

}  // namespace kelpd
