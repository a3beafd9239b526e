// status, ap-up and ap-down: one-shot commands that report on or drive the hotspot in the
// calling process, with its own DaemonState.
#pragma once

#include <span>
#include <string>

#include "daemon/daemon_state.h"

namespace kelpd::daemon {

// Six lines of name=value; may create ap.key. Exit 0.
int status_command();

// Brings the hotspot up and prints its credentials; with SECS keeps it that long (with
// the USB watch and the supervisor running), then takes it down. Exit 1 on failure.
int ap_up_command(DaemonState& state, std::span<const std::string> args);

int ap_down_command(hotspot::HotspotState& hotspot);

}  // namespace kelpd::daemon
