#ifdef KELPD_SIM_CLOCK
#include "core/sim_clock.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "core/host_paths.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace kelpd::core {
namespace {

const UniqueFd& sim_clock_file() {
    // Opened once and kept for the process's life: a clock read by every thread, up to the
    // last one still running at exit.
    static const UniqueFd* const file = [] {
        const char* root = std::getenv("KELPD_ROOT");
        const bool simulated = root != nullptr && *root != '\0';
        return new UniqueFd(
            simulated ? ::open(host_path("/sim/clock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)
                      : -1);
    }();
    return *file;
}

std::atomic<std::uint64_t> last_offset_ms = 0;

}  // namespace

bool sim_clock_active() { return sim_clock_file().valid(); }

std::chrono::milliseconds sim_clock_offset() {
    const UniqueFd& file = sim_clock_file();
    if (!file) return {};
    char buf[64];
    const ssize_t got = ::pread(file.get(), buf, sizeof buf, 0);
    if (got > 0) {
        const std::string_view text = trim(std::string_view(buf, static_cast<std::size_t>(got)));
        const std::size_t space = text.find(' ');
        if (space != std::string_view::npos) {
            const auto first = parse_u64(text.substr(0, space));
            const auto second = parse_u64(text.substr(space + 1));
            if (first && first == second) last_offset_ms = *first;
        }
    }
    return std::chrono::milliseconds(last_offset_ms.load());
}

}  // namespace kelpd::core
#endif
