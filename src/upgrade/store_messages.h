// What goes to the store and what comes back: the request body {"unit": ...} and the
// reply, whose one member of interest, "patches", maps file names to file texts.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "upgrade/patch_set.h"

namespace kelpd::upgrade {

inline constexpr std::size_t STORE_REPLY_MAX_BYTES = 10'485'760;

// Compact JSON; bytes of `unit` that are not UTF-8 are replaced, never refused.
std::string store_request_body(std::string_view unit);

// The "patches" member of a reply body: an object whose values are all strings, given
// once, or an array of exactly one such object. Other members are ignored. Only the first
// four names of the object are kept (a later member of a kept name replaces it), which is
// all that check_patch_set needs to refuse a larger set; a text longer than PATCH_MAX_BYTES,
// which it refuses too, is kept as an empty one. Memory stays near the body's size whatever
// its shape. The error says what is wrong (for a syntax error, with line and column).
std::expected<PatchSet, std::string> read_store_reply(std::string_view body);

}  // namespace kelpd::upgrade
