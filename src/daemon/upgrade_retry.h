// The upgrade retry thread: once a minute, while the patch state asks for an upgrade,
// one run against the store; each failed run is one log line.
#pragma once

namespace kelpd {

// Thread body; never returns.
[[noreturn]] void upgrade_retry();

}  // namespace kelpd
