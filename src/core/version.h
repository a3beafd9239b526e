// The program's version as the executable carries it: a marker that scripts/make-stick
// and the install stick read from the file without running it, and that the banner and
// the user agent show, so that what a stick says and what the unit runs cannot differ.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelpd::core {

// The marker is this prefix, the version, then NUL bytes up to VERSION_MARKER_SIZE.
inline constexpr std::string_view VERSION_MARKER_PREFIX = "KELPD-VERSION=";
inline constexpr std::size_t VERSION_MARKER_SIZE = 64;

// PROGRAM_VERSION, read from the marker each time (never folded into the code), so that
// a copy whose marker was rewritten shows the rewritten version everywhere.
std::string_view program_version();

}  // namespace kelpd::core
