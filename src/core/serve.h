// The daemon: binds the session port, adopts or removes a hotspot left by an earlier
// daemon, starts the background threads and serves phone connections forever.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "core/daemon_state.h"
#include "core/unique_fd.h"

namespace kelpd {

struct BackgroundThread {
    std::string_view name;
    std::function<void(DaemonState&)> body;
};

// What serve needs of the other subsystems. Empty hooks are skipped.
struct ServeWiring {
    std::function<bool()> aa_patched;
    // Once, after the banner, before the hotspot is looked at.
    std::function<void()> start_recorder;
    // Adoption of a running hostapd: asked in this order.
    std::function<bool()> aa_connected;
    std::function<bool()> ap_healthy;
    std::function<void(bool up)> guard_port_5555;
    std::function<void(DaemonState&)> tear_down;
    // Started in this order; a thread that cannot be created is fatal.
    std::vector<BackgroundThread> threads;
    // Runs on its own thread per accepted phone connection.
    std::function<void(DaemonState&, UniqueFd)> session;
};

// Returns only when the session address cannot be bound (status 0).
int serve(DaemonState& state, const ServeWiring& wiring);

}  // namespace kelpd
