// Test builds only (KELPD_SIM_CLOCK): the simulated head unit can move the monotonic clock
// forward, so that a drive passes idle limits and the upgrade retry's minute without
// waiting them out. The shipped build has none of it.
#pragma once

#ifdef KELPD_SIM_CLOCK
#include <chrono>

namespace kelpd::core {

// KELPD_ROOT/sim/clock, when it is there at the process's first look, holds the
// milliseconds added to the monotonic clock, written twice on one line ("N N") so that a
// look in the middle of a write is seen as torn and the last whole value stands. The
// value only grows.
bool sim_clock_active();
std::chrono::milliseconds sim_clock_offset();

}  // namespace kelpd::core
#endif
