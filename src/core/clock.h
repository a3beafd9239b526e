// Time helpers. Intervals use the monotonic clock; the wall clock is only for log stamps.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace kelpd::core {

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;

#ifdef KELPD_SIM_CLOCK
// The monotonic clock plus what the simulated head unit has added (core/sim_clock.h).
MonoTime mono_now();
#else
inline MonoTime mono_now() { return MonoClock::now(); }
#endif

// Returns after at least `duration` of mono_now() (none when it is negative); a signal
// does not cut the sleep short.
void sleep_ms(std::chrono::milliseconds duration);

// The clock and the sleep of every timed loop. The product uses the real ones; tests and
// benchmarks pass their own to pass time at will or to record the waits.
struct Clock {
    std::function<MonoTime()> now = mono_now;
    std::function<void(std::chrono::milliseconds)> sleep = sleep_ms;
};

// Whole seconds since boot from /proc/uptime, or 0 when unreadable.
std::uint64_t uptime_secs();

// The kernel's boot identifier, or the empty text.
std::string boot_id();

}  // namespace kelpd::core
