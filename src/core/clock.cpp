#include "core/clock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/files.h"
#include "core/host_paths.h"
#include "core/sim_clock.h"
#include "core/text.h"
#include "core/timing.h"

namespace kelpd {

namespace {

void sleep_whole(std::uint64_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

#ifdef KELPD_SIM_CLOCK
// How often a sleeper looks whether the simulated head unit moved the clock past its end.
constexpr std::uint64_t SIM_CLOCK_LOOK_MS = 20;

void sleep_simulated(std::uint64_t ms) {
    const MonoTime until = mono_now() + std::chrono::milliseconds(ms);
    for (MonoTime now = mono_now(); now < until; now = mono_now()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        sleep_whole(std::min<std::uint64_t>(static_cast<std::uint64_t>(left), SIM_CLOCK_LOOK_MS));
    }
}
#endif

}  // namespace

#ifdef KELPD_SIM_CLOCK
MonoTime mono_now() { return MonoClock::now() + sim_clock_offset(); }
#endif

void sleep_ms(std::uint64_t ms) {
#ifdef KELPD_TIMING
    const MonoTime start = mono_now();
#endif
#ifdef KELPD_SIM_CLOCK
    if (sim_clock_active()) {
        sleep_simulated(ms);
    } else {
        sleep_whole(ms);
    }
#else
    sleep_whole(ms);
#endif
#ifdef KELPD_TIMING
    thread_times.sleeps += mono_now() - start;
#endif
}

std::uint64_t uptime_secs() {
    const auto text = read_trimmed(host_path("/proc/uptime"));
    if (!text) return 0;
    return parse_u64(std::string_view(*text).substr(0, text->find('.'))).value_or(0);
}

std::string boot_id() {
    return read_trimmed(host_path("/proc/sys/kernel/random/boot_id")).value_or("");
}

}  // namespace kelpd
