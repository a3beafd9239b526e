// How the hotspot code waits between its steps. The product sleeps for real; tests and
// benchmarks against the simulated head unit shorten or record the waits instead.
#pragma once

#include <cstdint>
#include <functional>

#include "core/clock.h"

namespace kelpd {

struct Pacer {
    std::function<void(std::uint64_t ms)> sleep = sleep_ms;
};

}  // namespace kelpd
