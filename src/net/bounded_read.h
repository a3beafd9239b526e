// Reading what other programs wrote (a tool's output, a system file) with a bound.
#pragma once

#include <cstddef>
#include <string>

namespace kelpd::net {

// Up to `max_bytes` from `fd`, until end of file or an error; what came before an error
// is kept.
std::string read_up_to(int fd, std::size_t max_bytes);

}  // namespace kelpd::net
