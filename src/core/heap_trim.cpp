#include "core/heap_trim.h"

#include <malloc.h>

#include <atomic>

#include "core/clock.h"
#include "core/thread_stack.h"

namespace kelpd::core {

namespace {

// The last threads hand their cached allocations back within milliseconds of the end of
// their session; a trim before that would miss them.
constexpr std::chrono::seconds SETTLE{1};

// When the trim was wanted, in nanoseconds of the monotonic clock; 0 for no trim wanted.
std::atomic<std::int64_t> wanted_at = 0;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(mono_now().time_since_epoch())
        .count();
}

}  // namespace

void want_heap_trim() { wanted_at = now_ns(); }

void trim_heap_if_wanted() {
    std::int64_t at = wanted_at;
    if (at == 0 || now_ns() - at < std::chrono::nanoseconds(SETTLE).count()) return;
    if (!wanted_at.compare_exchange_strong(at, 0)) return;
    release_ended_thread_stacks();
    malloc_trim(0);
}

}  // namespace kelpd::core
