#include "core/background_start.h"

#include <sys/wait.h>

#include <cerrno>

#include "core/event_log.h"
#include "core/strcat.h"
#include "core/thread.h"

namespace kelpd::core {

std::expected<void, Error> start_in_background(const ChildSpec& request, std::string_view what) {
    auto child = Child::start(request);
    if (!child) return std::unexpected(child.error());
    const pid_t pid = child->release();
    // The default stack: a sanitizer refuses a small stack of our own.
    auto waiter = start_thread(str_cat(what, "-wait"), [pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    });
    if (!waiter) log_event(str_cat("cannot watch the ", what, ": ", waiter.error().text));
    return {};
}

}  // namespace kelpd::core
