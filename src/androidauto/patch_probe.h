// Whether the head unit's Android Auto application carries the patch that makes it
// usable wirelessly: the installed patch leaves a known 32-bit word in one of its files.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelpd::androidauto {

// Why a phone cannot be served, and why TCP mode is not triggered, while unpatched: what
// is wrong and what the owner can do about it.
inline constexpr std::string_view NOT_PATCHED_REASON =
    "Android Auto on this head unit is not patched for wireless use; install the patches "
    "(kelpd patches, or a patch USB stick) and try again";

// The little-endian word at the marker offset of the marker file equals the marker
// value. False when the file cannot be opened or is too short.
bool aa_patched();

// aa_patched, or the failure when the marker file could not be opened or read for
// want of descriptors or memory: then nothing is known.
std::expected<bool, core::Error> probe_aa_patched();

}  // namespace kelpd::androidauto
