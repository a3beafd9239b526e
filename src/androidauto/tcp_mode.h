// Getting the head unit's Android Auto into TCP mode for a phone session, and ending a
// wireless session inside it; both through the one trigger command.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "androidauto/trigger_gate.h"
#include "core/clock.h"

namespace kelpd::androidauto {

// Polls every 250 ms, for 30 s from the call, until Android Auto listens (and, when
// `fresh`, holds no connection); logs the first success. False at the deadline.
bool wait_listening(bool fresh, const core::Clock& clock = {});

// Makes Android Auto listen on AA_PORT for the current phone session, or says why not.
// Decisions are taken one at a time at the gate; the waits for the port happen outside it.
std::expected<void, std::string> ensure_tcp_mode(TriggerGate& gate, const core::Clock& clock = {});

// Ends a phone's TCP session inside Android Auto, when there is one and the application
// is patched, and watches about one second for the connection to go. Takes no lock.
void end_wireless_session(std::string_view reason, const core::Clock& clock = {});

}  // namespace kelpd::androidauto
