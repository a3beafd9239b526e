// kelpd: wireless Android Auto for the head unit. Dispatches the command words.
#include <array>

#include "core/dispatch.h"
#include "core/panic.h"
#include "daemon/client_commands.h"
#include "daemon/patches_command.h"
#include "daemon/qr_command.h"
#include "daemon/serve.h"
#include "daemon/status_commands.h"
#include "daemon/support_access.h"

using namespace kelpd;

namespace {

int serve_command(DaemonState& state, std::span<const std::string>) { return serve(state); }

}  // namespace

int main(int argc, char** argv) {
    common_start_up();
    // Lives for the whole process and is never destroyed: detached threads use it.
    static DaemonState* state = new DaemonState;
    const std::array commands{
        Command{"serve", serve_command},
        Command{"ap-up", ap_up_command},
        Command{"ap-down", ap_down_command},
        Command{"status", status_command},
        Command{"car-off", car_off_command},
        Command{"reconnect", reconnect_command},
        Command{"patches", patches_command},
        Command{"support-open", support_open_command},
        Command{"qr", qr_command},
    };
    try {
        return dispatch(argc, argv, commands, *state);
    } catch (...) {
        log_current_exception("main");
        return 1;
    }
}
