// Switching the head unit's Android Auto into TCP mode, and ending a wireless session
// inside it. Both are one start of its service with the TCP mode action: sent while idle
// it makes Android Auto listen on AA_PORT, sent while a phone is connected it ends that
// connection. Phone sessions send it at most once per phone and never twice within 30 s.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/daemon_state.h"

namespace kelpd {

// "{start-service word} -n {package}/.AndroidAutoService -a {package}.ui.{suffix}".
std::string trigger_command();

// Runs the trigger command through run_logged; its outcome shows only in that line.
void trigger_tcp_mode();

// Polls every 250 ms, for 30 s from the call, until Android Auto listens (and, when
// `fresh`, holds no connection); logs the first success. False at the deadline.
bool wait_listening(bool fresh, const Clock& clock = {});

// Makes Android Auto listen on AA_PORT for the current phone session, or says why not.
// Decisions are taken one at a time under the trigger_state lock, which also covers the
// trigger command; the waits for the port happen outside it.
std::expected<void, std::string> ensure_tcp_mode(DaemonState& state, const Clock& clock = {});

// Empties the trigger time and clears the flag, so that the next phone session triggers
// afresh (after a failed wait, or once Android Auto has been restarted).
void reset_trigger_state(DaemonState& state);

// Ends a phone's TCP session inside Android Auto, when there is one and the application
// is patched, and watches about one second for the connection to go. Takes no lock.
void end_wireless_session(std::string_view reason, const Clock& clock = {});

}  // namespace kelpd
