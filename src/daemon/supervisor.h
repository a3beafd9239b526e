// The supervisor thread: every 3 s it honours the owner's Wi-Fi choice, restarts an
// Android Auto that stops accepting, takes an idle hotspot down and recovers (or gives
// up) a hotspot that died. Its rules are supervisor_cycle's; this is the head unit they
// look at and change.
#pragma once

#include "core/clock.h"
#include "daemon/daemon_state.h"

namespace kelpd::daemon {

// Thread body; never returns.
[[noreturn]] void supervisor(DaemonState& state, const core::Clock& clock = {});

}  // namespace kelpd::daemon
