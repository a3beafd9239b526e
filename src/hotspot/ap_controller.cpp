#include "hotspot/ap_controller.h"

#include <optional>
#include <string>

#include "core/clock.h"
#include "core/constants.h"
#include "core/event_log.h"
#include "core/files.h"
#include "core/host_paths.h"
#include "core/shell_runner.h"
#include "core/state_file.h"
#include "core/strcat.h"
#include "core/text.h"
#include "core/work_dir.h"
#include "hotspot/dnsmasq.h"
#include "hotspot/hostapd.h"
#include "hotspot/port_guard.h"
#include "hotspot/processes.h"

namespace kelpd::hotspot {

namespace {

constexpr int SUPPLICANT_STOP_POLLS = 20;
constexpr std::chrono::milliseconds SUPPLICANT_POLL{250};
constexpr std::chrono::seconds RADIO_SETTLE{1};
constexpr std::chrono::milliseconds HOSTAPD_RETRY{500};
constexpr std::chrono::seconds HAND_BACK_PAUSE{1};

std::string wifi_chosen_path() { return core::work_path("wifi_chosen"); }

std::string killall(std::string_view names) {
    return core::str_cat(core::host_path(core::BUSYBOX), " killall ", names);
}

void stop_access_point() {
    core::run_quiet(killall("hostapd dnsmasq"));
    core::run_quiet(core::str_cat("ip addr flush dev ", core::AP_INTERFACE));
}

// Marks a hotspot that holds the radio, from its bring-up until its tear-down or
// hand-back; one that outlives its process (a kill, a power cut) leaves the mark.
std::string ap_held_path() { return core::work_path("ap_held"); }

// "0" when "settings get global wifi_on" says so, "1" for any other answer.
std::string client_wifi_now() {
    const core::CommandResult r = client_wifi_setting();
    return r.status == 0 && core::trim(r.output) == "0" ? "0" : "1";
}

// Both must outlive a power cut before the radio is touched: without the mark the next
// bring-up would save the Wi-Fi that this one switched off, and without the saved state
// the next tear-down would switch on a client Wi-Fi its owner had off. The mark says all
// by its name.
void mark_held(std::optional<std::string_view> wifi_state) {
    // Its name reaches the disk with the mark's.
    if (wifi_state)
        core::write_state_file(core::work_path("wifi_restore"), *wifi_state,
                               {.flush = core::Flush::CONTENT});
    core::write_state_file(ap_held_path(), "1", {.flush = core::Flush::NAME});
}

// Only on the way from Down to Up: later bring-ups would see the client Wi-Fi that the
// hotspot itself switched off and record it as the owner's choice. That holds for a
// hotspot of another process still running (the daemon beside `kelpd ap-up`) and for one
// never taken down, too: the record made before it is kept.
void save_client_wifi_state() {
    if (hostapd_running() || core::file_exists(ap_held_path())) {
        core::log_event(
            "a hotspot is still up or was never taken down; "
            "keeping the Wi-Fi state saved before it");
        mark_held(std::nullopt);
    } else {
        mark_held(client_wifi_now());
    }
}

// Restarting a hotspot of ours keeps the state saved before it, unless the client Wi-Fi
// is no longer the one the hotspot switched off: without the mark a tear-down of another
// process (`kelpd ap-down`) gave it back, and switched on it is the owner's doing since.
// Either way what it is now is the owner's choice.
void resave_client_wifi_state() {
    const std::string now = client_wifi_now();
    if (!core::file_exists(ap_held_path()) || now == "1") mark_held(now);
}

// Takes the radio from the client Wi-Fi, giving wpa_supplicant up to 5 s to let go.
void release_radio(const core::Clock& clock) {
    core::run_quiet(killall("hostapd dnsmasq"));
    const bool supplicant = wpa_supplicant_running();
    core::run_logged("svc wifi disable");
    if (!supplicant) return;
    for (int i = 0; i < SUPPLICANT_STOP_POLLS && wpa_supplicant_running(); ++i) {
        clock.sleep(SUPPLICANT_POLL);
    }
    clock.sleep(RADIO_SETTLE);
}

std::expected<void, std::string> start_access_point(const ApCredentials& creds,
                                                    const core::Clock& clock) {
    auto started = start_hostapd(creds, true, clock);
    if (started) return started;
    core::log_event(core::str_cat("40 MHz AP failed (", started.error(), "); retrying at 20 MHz"));
    core::run_quiet(killall("hostapd"));
    clock.sleep(HOSTAPD_RETRY);
    return start_hostapd(creds, false, clock);
}

// Gives the radio back to the client Wi-Fi as it was before the hotspot. Once a tear-down
// or hand-back has done that, the owner may have changed it since (Wi-Fi switched off, the
// hotspot long gone): a tear-down with no hotspot then leaves it as it is.
void restore_client_wifi(bool hotspot_was_held) {
    const std::string path = core::work_path("wifi_restore");
    if (core::read_trimmed(path) == "0") {
        core::log_event("head unit Wi-Fi was off before the hotspot; leaving it off");
    } else if (!hotspot_was_held && core::file_exists(path)) {
        core::log_event("no hotspot since client Wi-Fi was last given back; leaving it as it is");
    } else {
        core::run_logged("svc wifi enable");
    }
}

// tear_down's steps; the caller holds ap_lock.
void tear_down_locked(HotspotState& state) {
    // The mark, not ap_up: a tear-down of another process (`kelpd ap-down`) may have given
    // the client Wi-Fi back since this one's bring-up.
    const bool held = hotspot_held() || hostapd_running();
    state.ap_up = false;
    guard_port_5555(false);
    core::log_event("AP down, restoring client Wi-Fi");
    stop_access_point();
    core::run_quiet(core::str_cat("ip link set ", core::AP_INTERFACE, " down"));
    restore_client_wifi(held);
    core::remove_file(ap_held_path());
}

// The credentials that a passphrase check lets into hostapd.conf.
std::expected<ApCredentials, BringUpError> usable_credentials(const core::Clock& clock) {
    auto loaded = load_credentials(clock);
    if (!loaded) return std::unexpected(BringUpError{std::move(loaded.error().text), false});
    // Before the radio is touched: such a key could never start hostapd.
    if (auto problem = passphrase_problem(loaded->key)) {
        return std::unexpected(BringUpError{std::move(*problem), false});
    }
    return std::move(*loaded);
}

// A hotspot that runs serves the phone as it is: with the network it really runs, whatever
// ap.key came to hold since (a spoilt file waits for the next first bring-up), and with
// dnsmasq, which may have died meanwhile, so that the phone gets an address.
std::expected<ApCredentials, BringUpError> keep_running_hotspot(const core::Clock& clock) {
    ensure_dnsmasq();
    auto running = running_credentials();
    if (!running) return std::unexpected(BringUpError{std::move(running.error().text), false});
    if (*running) return std::move(**running);
    return usable_credentials(clock);
}

// bring_up's steps; the caller holds ap_lock.
std::expected<ApCredentials, BringUpError> bring_up_locked(HotspotState& state,
                                                           const core::Clock& clock) {
    // Before the key and the radio: a folder that is not root's keeps nothing of ours.
    if (core::work_dir_fd() < 0)
        return std::unexpected(BringUpError{core::work_dir_refusal(), false});
    if (state.ap_up) {
        // A probe that could not run for want of descriptors or memory says nothing of
        // the hotspot: rebuilding a healthy one for it would cut off the phone on it.
        const auto healthy = probe_ap_healthy();
        if (!healthy) {
            return std::unexpected(BringUpError{
                core::str_cat("cannot check the hotspot: ", healthy.error().text), false});
        }
        if (*healthy) {
            auto kept = keep_running_hotspot(clock);
            guard_port_5555(true);
            return kept;
        }
    }
    auto usable = usable_credentials(clock);
    if (!usable) return usable;
    const ApCredentials& creds = *usable;

    const bool was_up = state.ap_up.exchange(true);
    if (was_up) {
        resave_client_wifi_state();
    } else {
        save_client_wifi_state();
    }

    core::log_event(
        core::str_cat("AP up: ssid=", creds.ssid, " ch", core::AP_CHANNEL, " bssid=", creds.bssid));
    release_radio(clock);
    core::run_logged(core::str_cat("ip link set ", core::AP_INTERFACE, " up"));
    if (auto started = start_access_point(creds, clock); !started) {
        return std::unexpected(BringUpError{std::move(started.error())});
    }
    core::run_logged(core::str_cat("ip addr flush dev ", core::AP_INTERFACE));
    core::run_logged(core::str_cat("ip addr add ", core::AP_ADDRESS, "/", core::AP_PREFIX_LENGTH,
                                   " dev ", core::AP_INTERFACE));
    ensure_dnsmasq();
    guard_port_5555(true);
    core::log_event(core::str_cat("AP ENABLED on ", core::AP_FREQUENCY_MHZ, " MHz"));
    state.ap_last_up.with([](std::optional<core::MonoTime>& t) { t = core::mono_now(); });
    return usable;
}

}  // namespace

bool hotspot_held() { return core::file_exists(ap_held_path()); }

std::expected<ApCredentials, BringUpError> bring_up(HotspotState& state, const core::Clock& clock) {
    std::lock_guard lock(state.ap_lock);
    return bring_up_locked(state, clock);
}

std::expected<ApCredentials, std::string> bring_up_or_tear_down(HotspotState& state,
                                                                const core::Clock& clock) {
    std::lock_guard lock(state.ap_lock);
    auto up = bring_up_locked(state, clock);
    if (up) return std::move(*up);
    if (up.error().radio_touched) tear_down_locked(state);
    return std::unexpected(std::move(up.error().text));
}

std::expected<ApCredentials, std::string> rejoin_hotspot(HotspotState& state) {
    std::lock_guard lock(state.ap_lock);
    if (!state.ap_up) {
        auto loaded = load_credentials();
        if (!loaded) return std::unexpected(std::move(loaded.error().text));
        return std::move(*loaded);
    }
    auto kept = keep_running_hotspot({});
    if (!kept) return std::unexpected(std::move(kept.error().text));
    return std::move(*kept);
}

void tear_down(HotspotState& state) {
    std::lock_guard lock(state.ap_lock);
    tear_down_locked(state);
}

void tear_down_for_exit(HotspotState& state) {
    state.ap_lock.lock();  // never unlocked: the process is about to end
    tear_down_locked(state);
}

void hand_back(HotspotState& state, const std::function<void()>& end_wireless_session,
               const core::Clock& clock) {
    // Held from the first step, so that a tear-down before an exit either waits for the
    // whole hand-back or keeps it from starting, never leaving half of it behind.
    std::lock_guard lock(state.ap_lock);
    core::log_event(
        "Wi-Fi turned on in Settings; pausing wireless Android Auto until it is turned off");
    core::write_state_file(wifi_chosen_path(), "1",
                           {.mode = 0644, .mode_rule = core::FileMode::EXACT});
    end_wireless_session();
    state.ap_up = false;
    guard_port_5555(false);
    core::write_state_file(core::work_path("wifi_restore"), "1");
    stop_access_point();
    // The client Wi-Fi starts afresh on the released radio.
    core::run_logged("svc wifi disable");
    clock.sleep(HAND_BACK_PAUSE);
    core::run_logged("svc wifi enable");
    // Only now: a power cut before this leaves the mark, and the next start's tear-down
    // switches the client Wi-Fi on as the owner asked.
    core::remove_file(ap_held_path());
}

bool wifi_chosen() { return core::file_exists(wifi_chosen_path()); }

void end_wifi_pause() { core::remove_file(wifi_chosen_path()); }

core::CommandResult client_wifi_setting() { return core::run_quiet("settings get global wifi_on"); }

}  // namespace kelpd::hotspot
