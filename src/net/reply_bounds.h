// How much of a reply the HTTPS client reads, and how far it follows redirects.
#pragma once

#include <cstddef>

namespace kelpd::net {

inline constexpr std::size_t MAX_REPLY_HEAD = 64 * 1024;
inline constexpr std::size_t MAX_REPLY_BODY = 10'485'760;
inline constexpr int MAX_REDIRECTS = 10;

}  // namespace kelpd::net
