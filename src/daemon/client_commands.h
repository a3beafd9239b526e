// car-off and reconnect: clients of a running daemon's control port.
#pragma once

#include <span>
#include <string>

#include "core/daemon_state.h"

namespace kelpd {

// Both exit 0, also when the daemon cannot be reached (the message on stderr says so).
int car_off_command(DaemonState& state, std::span<const std::string> args);
int reconnect_command(DaemonState& state, std::span<const std::string> args);

}  // namespace kelpd
