#include "core/descriptor_limit.h"

#include <sys/resource.h>

#include "core/strcat.h"

namespace kelpd::core {

std::optional<std::string> low_descriptor_limit_message(std::uint64_t soft) {
    if (soft >= LOW_DESCRIPTOR_LIMIT) return std::nullopt;
    return str_cat("descriptor limit stays at ", soft, ": about ", soft / 4,
                   " phone connections at once");
}

std::optional<std::string> raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // `limit` changes only when the kernel accepted the raise, so the message tells the value
        // in force.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    const std::uint64_t soft =
        limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
    return low_descriptor_limit_message(soft);
}

}  // namespace kelpd::core
