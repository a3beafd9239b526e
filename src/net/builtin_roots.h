// The twelve root certificates the agent trusts, as DER, in their fixed order. Nothing
// else is trusted: the machine's certificate store is never read.
#pragma once

#include <span>
#include <string_view>

namespace kelpd::net {

inline constexpr std::size_t BUILTIN_ROOT_COUNT = 12;

// Compiled in from src/net/roots/*.der.
std::span<const std::string_view> builtin_roots();

}  // namespace kelpd::net
