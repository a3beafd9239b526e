// The head unit's system properties, read with its own property tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelpd::net {

inline constexpr std::string_view GETPROP = "/system/bin/getprop";

// The standard output of "getprop NAME", started without a shell; nothing when it could
// not be started. Reads at most a few KiB of it.
std::optional<std::string> read_property(std::string_view name);

}  // namespace kelpd::net
