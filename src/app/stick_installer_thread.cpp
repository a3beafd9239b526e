/*
 * Looks at the sticks forever, sleeping before each look and keeping one state throughout.
 */
#include "app/stick_installer_thread.h"

#include "core/clock.h"
#include "upgrade/stick_installer.h"

namespace kelpd {

void stick_installer() {
    StickInstallerState state{boot_id(), {}};
    while (true) {
        sleep_ms(STICK_LOOK_MS);
        look_at_sticks(state);
    }
}

}  // namespace kelpd
