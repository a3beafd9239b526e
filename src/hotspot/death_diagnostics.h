// What the head unit showed when the hotspot died, kept for a technician: the client
// Wi-Fi daemon's state, the interface's state and the ends of the kernel and system logs.
#pragma once

#include <cstdint>

namespace kelpd::hotspot {

// Logs "AP died (#{}); saving diagnostics to {}" and writes apdeath_{n}.txt in WORK_DIR,
// replacing the file of an earlier n-th death.
void save_death_diagnostics(std::uint32_t n);

}  // namespace kelpd::hotspot
