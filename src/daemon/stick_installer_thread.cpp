#include "daemon/stick_installer_thread.h"

#include "core/clock.h"
#include "upgrade/stick_installer.h"

namespace kelpd::daemon {

void stick_installer(const core::Clock& clock) {
    upgrade::StickInstallerState state{core::boot_id(), {}};
    while (true) {
        clock.sleep(upgrade::STICK_LOOK);
        upgrade::look_at_sticks(state);
    }
}

}  // namespace kelpd::daemon
