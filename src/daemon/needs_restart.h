// The needs_restart file tells outside readers that the head unit must restart before
// Android Auto can use the network, and since which boot. The daemon never reads it.
#pragma once

namespace kelpd::daemon {

// Writes the boot id (no line feed) to needs_restart, mode 0644.
void write_needs_restart_file();

}  // namespace kelpd::daemon
