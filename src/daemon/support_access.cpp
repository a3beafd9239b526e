#include "daemon/support_access.h"

#include "core/clock.h"
#include "hotspot/port_guard.h"
#include "hotspot/support_window.h"

namespace kelpd {

int support_open_command(HotspotState& hotspot) {
    open_support_window();
    guard_port_5555(hotspot_running(hotspot));
    return 0;
}

void support_refresher(HotspotState& hotspot, const Clock& clock) {
    while (true) {
        guard_port_5555(hotspot_running(hotspot));
        clock.sleep(SUPPORT_REFRESH);
    }
}

}  // namespace kelpd
