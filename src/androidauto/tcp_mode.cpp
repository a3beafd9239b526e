#include "androidauto/tcp_mode.h"

#include <chrono>
#include <mutex>

#include "androidauto/patch_probe.h"
#include "androidauto/tcp_probe.h"
#include "androidauto/usb_probe.h"
#include "core/event_log.h"
#include "core/settings.h"
#include "core/shell_runner.h"
#include "core/strcat.h"

namespace kelpd {

namespace {

constexpr std::chrono::seconds IN_FLIGHT_WINDOW{30};
constexpr std::chrono::seconds LISTENING_WAIT{30};
constexpr std::uint64_t LISTENING_POLL_MS = 250;
constexpr int ENDING_CHECKS = 10;
constexpr std::uint64_t ENDING_POLL_MS = 100;

std::unexpected<std::string> refuse(std::string_view why) {
    return std::unexpected(std::string(why));
}

// Whole seconds elapsed below the window.
bool in_flight(const TriggerState& ts, MonoTime now) {
    return ts.triggered_at && std::chrono::duration_cast<std::chrono::seconds>(
                                  now - *ts.triggered_at) < IN_FLIGHT_WINDOW;
}

}  // namespace

std::string trigger_command() {
    const std::string package = aa_package();
    return cat(start_service_word(), " -n ", package, "/.AndroidAutoService -a ", package, ".ui.",
               action_suffix());
}

void trigger_tcp_mode() { run_logged(trigger_command()); }

bool wait_listening(bool fresh, const Clock& clock) {
    const MonoTime deadline = clock.now() + LISTENING_WAIT;
    while (clock.now() < deadline) {
        if (aa_listening() && (!fresh || !aa_connected())) {
            log_event(cat("Android Auto listening on TCP ", AA_PORT));
            return true;
        }
        clock.sleep(LISTENING_POLL_MS);
    }
    return false;
}

std::expected<void, std::string> ensure_tcp_mode(DaemonState& state, const Clock& clock) {
    std::unique_lock lock(state.trigger_state.mutex);
    TriggerState& ts = state.trigger_state.value;
    if (aa_wired()) return refuse("phone is connected over USB; wired wins");

    const bool stale = aa_connected();
    if (stale) {
        log_event(cat("TCP ", AA_PORT, " still holds a session from before; ending it"));
        ts.triggered = false;
    } else if (aa_listening()) {
        ts.triggered = true;  // already in TCP mode: nothing to send
        return {};
    }
    if (!aa_patched()) return refuse(NOT_PATCHED_REASON);

    if (in_flight(ts, clock.now())) {
        lock.unlock();
        log_event("TCP mode trigger already in flight; waiting for Android Auto");
        if (wait_listening(false, clock)) return {};
        return refuse("TCP mode trigger in flight did not finish");
    }
    if (ts.triggered) {
        log_event("TCP mode already triggered in this phone session; not re-sending startservice");
        return refuse("TCP mode already triggered in this session");
    }

    trigger_tcp_mode();
    ts.triggered = true;
    ts.triggered_at = clock.now();
    lock.unlock();
    if (wait_listening(stale, clock)) return {};
    reset_trigger_state(state);
    return refuse(cat("Android Auto did not open TCP ", AA_PORT));
}

void reset_trigger_state(DaemonState& state) {
    state.trigger_state.with([](TriggerState& t) { t = TriggerState{}; });
}

void end_wireless_session(std::string_view reason, const Clock& clock) {
    if (!aa_connected() || !aa_patched()) return;
    log_event(cat(reason, "; ending the wireless session inside Android Auto"));
    trigger_tcp_mode();
    for (int check = 0; check < ENDING_CHECKS; ++check) {
        if (!aa_connected()) return;
        clock.sleep(ENDING_POLL_MS);
    }
    log_event("wireless TCP session still open after the trigger");
}

}  // namespace kelpd
