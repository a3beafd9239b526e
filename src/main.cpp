// kelpd: wireless Android Auto for the head unit. Dispatches the command words.
#include <array>
#include <string_view>

#include "core/dispatch.h"
#include "core/malloc_caches.h"
#include "core/panic.h"
#include "daemon/client_commands.h"
#include "daemon/daemon_state.h"
#include "daemon/patches_command.h"
#include "daemon/qr_command.h"
#include "daemon/serve.h"
#include "daemon/status_commands.h"
#include "daemon/support_access.h"

using namespace kelpd;

int main(int argc, char** argv) {
    // Before anything of the daemon exists, so that the restart leaves nothing behind.
    if (argc >= 2 && std::string_view(argv[1]) == "serve")
        core::restart_without_thread_caches(argv);
    core::common_start_up();
    // Lives for the whole process and is never destroyed: detached threads use it.
    static daemon::DaemonState* state = new daemon::DaemonState;
    using Args = std::span<const std::string>;
    const std::array commands{
        core::Command{"serve", [](Args) { return daemon::serve(*state); }},
        core::Command{"ap-up", [](Args args) { return daemon::ap_up_command(*state, args); }},
        core::Command{"ap-down", [](Args) { return daemon::ap_down_command(state->hotspot); }},
        core::Command{"status", [](Args) { return daemon::status_command(); }},
        core::Command{"car-off", [](Args) { return daemon::car_off_command(); }},
        core::Command{"reconnect", [](Args) { return daemon::reconnect_command(); }},
        core::Command{"patches", [](Args) { return daemon::patches_command(); }},
        core::Command{"support-open",
                      [](Args) { return daemon::support_open_command(state->hotspot); }},
        core::Command{"qr", daemon::qr_command},
    };
    try {
        return core::dispatch(argc, argv, commands);
    } catch (...) {
        core::log_current_exception("main");
        return 1;
    }
}
