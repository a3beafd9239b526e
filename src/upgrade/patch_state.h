// The patch state file: whether an upgrade is wanted, and how the last run went. Anything
// but "done" (an empty file included) asks for an upgrade; no file asks for none, and a
// name that cannot be read as a small regular file asks for a run, which replaces it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/state_file.h"

namespace kelpd::upgrade {

inline constexpr std::string_view PATCH_STATE_FILE = "patch_state";

// What a state text may take of the file: a script's ERROR line or a store's error can
// be of any length, and a file past the read bound would read as no upgrade wanted.
inline constexpr std::size_t PATCH_STATE_MAX_TEXT = 4096;
inline constexpr std::string_view PATCH_STATE_CUT_MARKER = " [cut]";

bool upgrade_wanted();

// Replaces the file with stored_state(text) and a line feed, mode 644.
// Never fails. Only the state a run ends at must outlive a power cut: a passing one
// ("fetching", "applying") lost leaves the request that started the run, which asks again.
void set_patch_state(std::string_view text, core::Flush flush = core::Flush::TO_DISK);

// `text` as it is stored: outside text escaped by the one rule, then cut to at most
// PATCH_STATE_MAX_TEXT bytes (on a character boundary) ending in the marker.
std::string stored_state(std::string_view text);

}  // namespace kelpd::upgrade
