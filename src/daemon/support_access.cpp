#include "daemon/support_access.h"

#include "core/clock.h"
#include "hotspot/port_guard.h"
#include "hotspot/support_window.h"

namespace kelpd::daemon {

int support_open_command(hotspot::HotspotState& hotspot) {
    hotspot::open_support_window();
    hotspot::guard_port_5555(hotspot::hotspot_running(hotspot));
    return 0;
}

void support_refresher(hotspot::HotspotState& hotspot, const core::Clock& clock) {
    while (true) {
        hotspot::guard_port_5555(hotspot::hotspot_running(hotspot));
        clock.sleep(hotspot::SUPPORT_REFRESH);
    }
}

}  // namespace kelpd::daemon
