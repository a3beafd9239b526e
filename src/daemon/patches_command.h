// patches: one upgrade run in this process, beside whatever run the daemon may be making
// (the run lock keeps them apart).
#pragma once

namespace kelpd::daemon {

// "UPGRADE_OK" on standard output and exit 0, or "UPGRADE_FAILED: {}" on standard error
// and exit 1.
int patches_command();

}  // namespace kelpd::daemon
