// The supervisor thread: every 3 s it honours the owner's Wi-Fi choice, restarts an
// Android Auto that stops accepting, takes an idle hotspot down and recovers (or gives
// up) a hotspot that died.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "core/clock.h"
#include "core/daemon_state.h"

namespace kelpd {

inline constexpr std::uint64_t SUPERVISOR_CYCLE_MS = 3000;

struct SupervisorHooks {
    // Hangs up the phone channels opened before `cut_off` (all without one).
    std::function<std::size_t(DaemonState&, std::string_view reason,
                              std::optional<MonoTime> cut_off)>
        hang_up_channels;
};

// Thread body; never returns.
[[noreturn]] void supervisor(DaemonState& state, const SupervisorHooks& hooks);

// True when Android Auto's listening socket has connections waiting to be accepted, as a
// line of /proc/net/tcp or tcp6 shows it (rx_queue of a listener).
bool aa_listener_backlogged();

}  // namespace kelpd
