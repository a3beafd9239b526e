// The timing build (cmake -DKELPD_TIMING=ON, preset `timing`, for bench/all only): each
// thread adds up the time it spends in the programs it starts, from their start until they
// are reaped, and in timed sleeps, so that a road's time can be split without a tracer
// stopping every call. The shipped build has none of it: there the hooks below are empty
// and a TimingMark takes no room.
#pragma once

#ifdef KELPD_TIMING
#include <time.h>

#include <chrono>

#include "core/event_log.h"
#include "core/strcat.h"
#endif

namespace kelpd::core {

#ifdef KELPD_TIMING

// When a measured span began. The timing build has no simulated clock, so the steady
// clock is mono_now()'s.
struct TimingMark {
    std::chrono::steady_clock::time_point at{};
};

struct ThreadTimes {
    std::chrono::nanoseconds programs{};
    std::chrono::nanoseconds sleeps{};
};

inline thread_local ThreadTimes thread_times;

inline TimingMark timing_mark() { return {std::chrono::steady_clock::now()}; }

// A program started at `started` was reaped now.
inline void add_program_time(const TimingMark& started) {
    thread_times.programs += std::chrono::steady_clock::now() - started.at;
}

// A sleep begun at `started` ended now.
inline void add_sleep_time(const TimingMark& started) {
    thread_times.sleeps += std::chrono::steady_clock::now() - started.at;
}

// The calling thread's times so far, and its CPU time, as one log line.
inline void log_thread_times() {
    using std::chrono::microseconds, std::chrono::duration_cast;
    timespec cpu{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    log_event(str_cat("timing: programs ",
                      duration_cast<microseconds>(thread_times.programs).count(), " us, sleeps ",
                      duration_cast<microseconds>(thread_times.sleeps).count(), " us, cpu ",
                      cpu.tv_sec * 1000000 + cpu.tv_nsec / 1000, " us"));
}

#else

struct TimingMark {};

inline TimingMark timing_mark() { return {}; }
inline void add_program_time(const TimingMark&) {}
inline void add_sleep_time(const TimingMark&) {}
inline void log_thread_times() {}

#endif

}  // namespace kelpd::core
