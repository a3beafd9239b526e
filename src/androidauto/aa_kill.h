// Killing the head unit's Android Auto when it stops accepting phones; the head unit
// starts the application again.
#pragma once

#include "androidauto/trigger_gate.h"

namespace kelpd::androidauto {

// Kills every process of the application, its ":logoutprocess" too, and resets `gate`,
// so that the next phone session triggers TCP mode afresh.
void kill_aa(TriggerGate& gate);

}  // namespace kelpd::androidauto
