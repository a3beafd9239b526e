// The firewall rule that drops TCP port 5555 (the debug bridge) arriving on the Wi-Fi
// interface. It is lifted only while the hotspot is down and the support window is open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hotspot/hotspot_state.h"

namespace kelpd::hotspot {

// Brings the rule in line with the hotspot state and the support window. Checks before
// each change, so the rule is never inserted twice. Takes no lock.
void guard_port_5555(bool ap_up);

// The unit's hotspot runs: this process holds it, or a hostapd of WORK_DIR runs (one
// that `kelpd ap-up` or the daemon beside this process started). The rule follows this,
// not one process's own view, wherever the hotspot's state is not just being changed.
bool hotspot_running(const HotspotState& hotspot);

// --- exposed for tests ---

// The support window as written by support-open, "{boot id} {deadline in uptime seconds}",
// is open only in the boot that wrote it and before its deadline.
bool support_window_open(const std::optional<std::string>& support_until,
                         std::string_view current_boot_id, std::uint64_t uptime);

}  // namespace kelpd::hotspot
