// The thread that looks for a prepared USB stick every 5 s and starts its installer.
#pragma once

#include "core/clock.h"

namespace kelpd::daemon {

// Thread body: reads the boot id once, then looks 5 s after the start and every 5 s
// after that. Never returns.
[[noreturn]] void stick_installer(const core::Clock& clock = {});

}  // namespace kelpd::daemon
