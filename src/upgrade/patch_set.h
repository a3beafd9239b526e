// The patch files an upgrade run installs, and the checks a set from the store must pass
// before anything is written.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace kelpd::upgrade {

// The only names a patch file may have; nothing else from the store becomes a path.
inline constexpr std::array<std::string_view, 3> PATCH_FILES = {
    "androidauto-kelp.patch",
    "phonecoordination-kelp.patch",
    "externaldisplay-kelp.patch",
};

inline constexpr std::size_t PATCH_MAX_BYTES = 65'536;
inline constexpr std::string_view PATCH_HEADER = "# kelp odex patch";
inline constexpr std::string_view PATCH_RESULT_LINE = "\nresult_sha1 ";

// File name to file text, in ascending byte order of the names.
using PatchSet = std::map<std::string, std::string, std::less<>>;

// Exactly the names of PATCH_FILES, each a kelp patch; the first fault in name order wins.
std::expected<void, std::string> check_patch_set(const PatchSet& set);

}  // namespace kelpd::upgrade
