// The upgrade retry thread: once a minute, while the patch state asks for an upgrade,
// one run against the store; each failed run is one log line.
#pragma once

#include "core/clock.h"

namespace kelpd::daemon {

// Thread body; never returns. It shares nothing with the other threads: the patch state
// file alone says whether there is anything to do.
[[noreturn]] void upgrade_retry(const core::Clock& clock = {});

}  // namespace kelpd::daemon
