// The patch state file: whether an upgrade is wanted, and how the last run went. Anything
// but "done" (an empty file included) asks for an upgrade; no file asks for none.
#pragma once

#include <string_view>

namespace kelpd {

inline constexpr std::string_view PATCH_STATE_FILE = "patch_state";

bool upgrade_wanted();

// Replaces the file with `text` and a line feed, then makes it mode 644. Never fails.
void set_patch_state(std::string_view text);

}  // namespace kelpd
