// Programs that run on beside the daemon and are never waited for by their caller: the
// logcat recorder, a stick's installer. Each starts as every child does (core/spawn.h);
// a thread of its own then waits for it, so that one that ends while the daemon runs
// leaves no zombie, and one that outlives the daemon goes on as an orphan.
#pragma once

#include <expected>
#include <string_view>

#include "core/error.h"
#include "core/spawn.h"

namespace kelpd::core {

// Starts `request` and returns at once. `what` names the program in the waiting thread's
// name ("{what}-wait") and in the one line logged when that thread cannot be created,
// "cannot watch the {what}: {}". Fails with the system's error when it cannot be run.
std::expected<void, Error> start_in_background(const ChildSpec& request, std::string_view what);

}  // namespace kelpd::core
