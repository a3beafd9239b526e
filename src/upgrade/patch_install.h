// Installing a checked patch set: the files go to WORK_DIR/patches, the patch script
// kelp.sh applies them, its output is kept in patch.log and the outcome in patch_state.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "upgrade/patch_set.h"

namespace kelpd::upgrade {

inline constexpr std::string_view PATCH_DIR = "patches";
inline constexpr std::string_view PATCH_LOG_FILE = "patch.log";
inline constexpr std::string_view PATCH_SCRIPT = "kelp.sh";

// `set` must have passed check_patch_set. Blocks for as long as the script runs.
// `held_lock`: the run lock's descriptor, which the script is handed as its descriptor 4
// and so holds for as long as it (or anything it leaves running) lives; -1 for none. A
// script that is not a regular file of root's, or that group or others may write, is not
// run: "kelp.sh not run: {path} {why}".
std::expected<void, std::string> install_patch_set(const PatchSet& set, int held_lock = -1);

}  // namespace kelpd::upgrade
