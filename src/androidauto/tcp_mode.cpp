#include "androidauto/tcp_mode.h"

#include <chrono>

#include "androidauto/patch_probe.h"
#include "androidauto/tcp_probe.h"
#include "androidauto/trigger_command.h"
#include "core/event_log.h"
#include "core/strcat.h"

namespace kelpd::androidauto {

namespace {

constexpr std::chrono::seconds LISTENING_WAIT{30};
constexpr std::chrono::milliseconds LISTENING_POLL{250};
constexpr int ENDING_CHECKS = 10;
constexpr std::chrono::milliseconds ENDING_POLL{100};

}  // namespace

bool wait_listening(bool fresh, const core::Clock& clock) {
    const core::MonoTime deadline = clock.now() + LISTENING_WAIT;
    while (clock.now() < deadline) {
        if (aa_listening() && (!fresh || !aa_connected())) {
            core::log_event(core::str_cat("Android Auto listening on TCP ", core::AA_PORT));
            return true;
        }
        clock.sleep(LISTENING_POLL);
    }
    return false;
}

std::expected<void, std::string> ensure_tcp_mode(TriggerGate& gate, const core::Clock& clock) {
    GatePass pass = gate.pass(clock);
    switch (pass.kind) {
        case GatePass::LISTENING:
            return {};
        case GatePass::REFUSED:
            return std::unexpected(std::move(pass.refusal));
        case GatePass::WAIT_FOR_IN_FLIGHT:
            core::log_event("TCP mode trigger already in flight; waiting for Android Auto");
            if (wait_listening(false, clock)) return {};
            return std::unexpected("TCP mode trigger in flight did not finish");
        case GatePass::WAIT_FOR_TRIGGER:
            break;
    }
    if (wait_listening(pass.fresh, clock)) return {};
    gate.reset();
    return std::unexpected(core::str_cat("Android Auto did not open TCP ", core::AA_PORT));
}

void end_wireless_session(std::string_view reason, const core::Clock& clock) {
    if (!aa_connected() || !aa_patched()) return;
    core::log_event(core::str_cat(reason, "; ending the wireless session inside Android Auto"));
    trigger_tcp_mode();
    for (int check = 0; check < ENDING_CHECKS; ++check) {
        if (!aa_connected()) return;
        clock.sleep(ENDING_POLL);
    }
    core::log_event("wireless TCP session still open after the trigger");
}

}  // namespace kelpd::androidauto
