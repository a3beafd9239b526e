// The process-wide shared state of the daemon: the record that gathers each subsystem's
// slice. Each field carries its own synchronisation; there is no lock over the whole
// record. Lock order: ap_lock before ap_last_up; the event log's lock is innermost; the
// others are never held together.
#pragma once

#include "androidauto/trigger_gate.h"
#include "hotspot/hotspot_state.h"
#include "setup/setup_state.h"

namespace kelpd::daemon {

struct DaemonState {
    hotspot::HotspotState hotspot;
    setup::SetupState setup;
    // The TCP mode trigger's record, behind the gate that lets sessions decide one at a time.
    androidauto::TriggerGate trigger_state;
};

}  // namespace kelpd::daemon
