// Test-only driver: exposes the event log and the shell runner to the system tests, so
// they run in a real process on the simulated head unit. Never shipped.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/dispatch.h"
#include "core/event_log.h"
#include "core/panic.h"
#include "core/shell_runner.h"
#include "core/state_file.h"
#include "core/thread.h"

using namespace kelpd;

int main(int argc, char** argv) {
    core::common_start_up();
    const std::string_view word = argc > 1 ? argv[1] : "";
    if (word == "log" && argc == 3) {
        core::log_event(argv[2]);
    } else if (word == "run-quiet" && argc == 3) {
        const core::CommandResult r = core::run_quiet(argv[2]);
        std::printf("%d\n%s", r.status, r.output.c_str());
    } else if (word == "run-logged" && argc == 3) {
        core::run_logged(argv[2]);
    } else if (word == "run-to-file" && argc == 4) {
        core::run_to_file(argv[2], argv[3]);
    } else if (word == "replace-forever" && argc >= 4) {
        // Replaces the file with each content in turn until the process is killed.
        for (int i = 0;; i = (i + 1) % (argc - 3))
            core::write_state_file(argv[2], argv[3 + i], {.mode = 0600});
    } else if (word == "throw-in-thread") {
        core::start_thread_or_die("worker", [] { throw std::runtime_error("broken invariant"); });
        core::sleep_ms(std::chrono::milliseconds(200));
        core::log_event("main goes on");
    } else if (word == "throw-in-main") {
        try {
            throw std::logic_error("main failed");
        } catch (...) {
            core::log_current_exception("main");
            return 1;
        }
    } else {
        std::fputs(
            "usage: core_driver log MSG | run-quiet CMD | run-logged CMD | "
            "run-to-file CMD PATH | replace-forever PATH TEXT...\n",
            stderr);
        return 2;
    }
    return 0;
}
