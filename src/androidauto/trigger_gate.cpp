#include "androidauto/trigger_gate.h"

#include <chrono>

#include "androidauto/patch_probe.h"
#include "androidauto/tcp_probe.h"
#include "androidauto/trigger_command.h"
#include "androidauto/usb_probe.h"
#include "core/event_log.h"
#include "core/strcat.h"

namespace kelpd::androidauto {

namespace {

constexpr std::chrono::seconds IN_FLIGHT_WINDOW{30};

GatePass refused(std::string why) { return {GatePass::REFUSED, std::move(why)}; }

// Whole seconds elapsed below the window.
bool in_flight(const TriggerState& ts, core::MonoTime now) {
    return ts.triggered_at && std::chrono::duration_cast<std::chrono::seconds>(
                                  now - *ts.triggered_at) < IN_FLIGHT_WINDOW;
}

}  // namespace

GatePass TriggerGate::pass(const core::Clock& clock) {
    // Before the lock, which a session holds while the trigger command runs: the USB scan
    // has a lock of its own, and this one is never held together with another.
    if (aa_wired()) return refused("phone is connected over USB; wired wins");
    std::lock_guard lock(mutex_);

    const bool stale = aa_connected();
    if (stale) {
        core::log_event(
            core::str_cat("TCP ", core::AA_PORT, " still holds a session from before; ending it"));
        state_.triggered = false;
    } else if (aa_listening()) {
        state_.triggered = true;  // already in TCP mode: nothing to send
        return {GatePass::LISTENING};
    }
    const auto patched = probe_aa_patched();
    if (!patched) return refused(patched.error().text);
    if (!*patched) return refused(std::string(NOT_PATCHED_REASON));

    if (in_flight(state_, clock.now())) return {GatePass::WAIT_FOR_IN_FLIGHT};
    if (state_.triggered) {
        core::log_event(
            "TCP mode already triggered in this phone session; not re-sending startservice");
        return refused("TCP mode already triggered in this session");
    }
    trigger_tcp_mode();
    state_.triggered = true;
    state_.triggered_at = clock.now();
    return {GatePass::WAIT_FOR_TRIGGER, {}, stale};
}

void TriggerGate::reset() {
    std::lock_guard lock(mutex_);
    state_ = TriggerState{};
}

void TriggerGate::clear_flag() {
    std::lock_guard lock(mutex_);
    state_.triggered = false;
}

TriggerState TriggerGate::peek() const {
    std::lock_guard lock(mutex_);
    return state_;
}

}  // namespace kelpd::androidauto
