/*
 * Sleeps, and reads boot facts from /proc; an unreadable file gives 0 or an empty text, not an
 * error.
 */
#include "core/clock.h"

#include <cerrno>
#include <ctime>

#include "core/files.h"
#include "core/host_paths.h"
#include "core/text.h"
#include "core/timing.h"

namespace kelpd {

void sleep_ms(std::uint64_t ms) {
#ifdef KELPD_TIMING
    const MonoTime start = mono_now();
#endif
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
    // An interrupted nanosleep writes the time left back into `left`, so the next round sleeps
    // only the rest.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
#ifdef KELPD_TIMING
    thread_times.sleeps += mono_now() - start;
#endif
}

std::uint64_t uptime_secs() {
    const auto text = read_trimmed(host_path("/proc/uptime"));
    if (!text) return 0;
    // Without a dot, find gives npos and the whole text is parsed.
    return parse_u64(std::string_view(*text).substr(0, text->find('.'))).value_or(0);
}

std::string boot_id() {
    return read_trimmed(host_path("/proc/sys/kernel/random/boot_id")).value_or("");
}

}  // namespace kelpd
