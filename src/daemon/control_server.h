// The daemon's door for the launcher's one-byte requests on CONTROL_ADDRESS: the letter
// r asks for a reconnect; anything else, or nothing within 500 ms, means the car is off.
#pragma once

#include <optional>

#include "daemon/daemon_state.h"

namespace kelpd::daemon {

enum class ControlRequest { CAR_OFF, RECONNECT };

// Exactly one byte 0x72 is a reconnect; everything else is car off.
ControlRequest classify_control_byte(std::optional<unsigned char> first_byte);

// Acts on one request, after its connection has been closed.
void handle_control_request(DaemonState& state, ControlRequest request);

// Thread body: serves one connection at a time, forever (or returns after a bind error).
void control_server(DaemonState& state);

}  // namespace kelpd::daemon
