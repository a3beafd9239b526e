// The daemon: binds the session port, adopts or removes a hotspot left by an earlier
// daemon, starts the background threads and serves phone connections forever.
#pragma once

#include "daemon/daemon_state.h"

namespace kelpd::daemon {

// Returns only when the session address cannot be bound (status 0).
int serve(DaemonState& state);

// The USB watch and supervisor threads: the pair that watches a hotspot, for serve and
// for ap-up with SECS.
void start_hotspot_watchers(DaemonState& state);

}  // namespace kelpd::daemon
