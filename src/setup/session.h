// SetupSession: the daemon's side of one phone's wireless-setup channel. It decides
// whether the phone can be served now, gets the hotspot and Android Auto ready, tells the
// phone where to go, and holds the channel until one side hangs up.
#pragma once

#include <optional>
#include <string>

#include "androidauto/trigger_gate.h"
#include "core/unique_fd.h"
#include "hotspot/hotspot_state.h"
#include "setup/setup_state.h"

namespace kelpd {

// Thread body for one accepted connection; never fails (problems end it with a log line).
void run_session(SetupState& setup, HotspotState& hotspot, TriggerGate& gate,
                 UniqueFd connection);

// The last four characters of a text (all of it when shorter), or "?" without one. The
// text is valid UTF-8, as every text field read from a phone is.
std::string last4(const std::optional<std::string>& text);

}  // namespace kelpd
