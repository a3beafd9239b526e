// car-off and reconnect: clients of a running daemon's control port.
#pragma once

namespace kelpd::daemon {

// Both exit 0, also when the daemon cannot be reached (the message on stderr says so).
int car_off_command();
int reconnect_command();

}  // namespace kelpd::daemon
