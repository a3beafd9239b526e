// The timing build (cmake -DKELPD_TIMING=ON, preset `timing`, for bench/all only): each
// thread adds up the time it spends in the programs it starts, from their start until they
// are reaped, and in timed sleeps, so that a road's time can be split without a tracer
// stopping every call. The shipped build has none of it.
#pragma once

#ifdef KELPD_TIMING
#include <chrono>

namespace kelpd {

struct ThreadTimes {
    std::chrono::nanoseconds programs{};
    std::chrono::nanoseconds sleeps{};
};

inline thread_local ThreadTimes thread_times;

}  // namespace kelpd
#endif
