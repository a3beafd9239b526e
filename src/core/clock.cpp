#include "core/clock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/files.h"
#include "core/host_paths.h"
#include "core/sim_clock.h"
#include "core/text.h"
#include "core/timing.h"

namespace kelpd::core {

namespace {

void sleep_whole(std::chrono::milliseconds duration) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(duration);
    timespec left{static_cast<time_t>(secs.count()),
                  static_cast<long>(std::chrono::nanoseconds(duration - secs).count())};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

#ifdef KELPD_SIM_CLOCK
// How often a sleeper looks whether the simulated head unit moved the clock past its end.
constexpr std::chrono::milliseconds SIM_CLOCK_LOOK{20};

void sleep_simulated(std::chrono::milliseconds duration) {
    const MonoTime until = mono_now() + duration;
    for (MonoTime now = mono_now(); now < until; now = mono_now()) {
        sleep_whole(
            std::min(std::chrono::ceil<std::chrono::milliseconds>(until - now), SIM_CLOCK_LOOK));
    }
}
#endif

}  // namespace

#ifdef KELPD_SIM_CLOCK
MonoTime mono_now() { return MonoClock::now() + sim_clock_offset(); }
#endif

void sleep_ms(std::chrono::milliseconds duration) {
    duration = std::max(duration, std::chrono::milliseconds::zero());
    const TimingMark start = timing_mark();
#ifdef KELPD_SIM_CLOCK
    if (sim_clock_active()) {
        sleep_simulated(duration);
    } else {
        sleep_whole(duration);
    }
#else
    sleep_whole(duration);
#endif
    add_sleep_time(start);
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

}  // namespace kelpd::core
