// The daemon's door for the launcher's one-byte requests on CONTROL_ADDRESS: the letter
// r asks for a reconnect; anything else, or nothing within 500 ms, means the car is off.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "core/clock.h"
#include "core/daemon_state.h"

namespace kelpd {

struct ControlHooks {
    std::function<bool()> aa_wired;
    std::function<bool()> aa_connected;
    // Hangs up the channels opened before `cut_off`; returns how many.
    std::function<std::size_t(DaemonState&, std::string_view reason,
                              std::optional<MonoTime> cut_off)>
        hang_up_channels;
    std::function<void(DaemonState&)> tear_down;
};

enum class ControlRequest { kCarOff, kReconnect };

// Exactly one byte 0x72 is a reconnect; everything else is car off.
ControlRequest classify_control_byte(std::optional<unsigned char> first_byte);

// Acts on one request, after its connection has been closed.
void handle_control_request(DaemonState& state, const ControlHooks& hooks, ControlRequest request);

// Thread body: serves one connection at a time, forever (or returns after a bind error).
void control_server(DaemonState& state, const ControlHooks& hooks);

}  // namespace kelpd
