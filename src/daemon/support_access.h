// support-open and the thread that keeps the port 5555 rule in line with the support
// window and the hotspot, so that the window closes by itself.
#pragma once

#include "core/clock.h"
#include "hotspot/hotspot_state.h"

namespace kelpd::daemon {

// Opens the window for an hour and applies the rule for the unit's hotspot. Exit 0.
int support_open_command(hotspot::HotspotState& hotspot);

// Thread body: the rule every 20 s, the first time at once. Never returns.
[[noreturn]] void support_refresher(hotspot::HotspotState& hotspot, const core::Clock& clock = {});

}  // namespace kelpd::daemon
