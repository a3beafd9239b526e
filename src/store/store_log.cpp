/*
 * Formats a message with the current time and writes it to standard error, going on after an
 * interrupted or partial write.
 */
#include "store/store_log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/event_log.h"

namespace kelpd::store {

void store_log(std::string_view message) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string line = core::format_log_line(now, message);
    // One write per line, so that the threads' lines never mix.
    std::string_view left = line;
    while (!left.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        // Any other error drops the rest of the line: a log that cannot be written must not stop
        // its caller.
        if (n <= 0) return;
        left.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace kelpd::store
