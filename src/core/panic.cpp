#include "core/panic.h"

#include <cstdlib>

#include "core/event_log.h"
#include "core/strcat.h"

namespace kelpd::core {

void log_panic(std::string_view where, std::string_view what) {
    log_event(str_cat("PANIC: ", where, ": ", what));
}

void log_current_exception(std::string_view where) noexcept {
    try {
        try {
            // Rethrown so the handlers below can tell its type; with no exception being handled,
            // this calls std::terminate.
            throw;
        } catch (const std::exception& e) {
            log_panic(where, e.what());
        } catch (...) {
            log_panic(where, "unknown exception");
        }
    } catch (...) {
    }
}

void install_panic_hook() {
    std::set_terminate([] {
        if (std::current_exception()) {
            log_current_exception("terminate");
        } else {
            try {
                log_panic("terminate", "called without an exception");
            } catch (...) {
            }
        }
        // A terminate handler must not return; _Exit ends the process without running static
        // destructors or atexit handlers.
        std::_Exit(1);
    });
}

}  // namespace kelpd::core
