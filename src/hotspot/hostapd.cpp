#include "hotspot/hostapd.h"

#include <cerrno>
#include <cstring>

#include "core/constants.h"
#include "core/escape.h"
#include "core/event_log.h"
#include "core/files.h"
#include "core/host_paths.h"
#include "core/line_fields.h"
#include "core/shell_runner.h"
#include "core/state_file.h"
#include "core/strcat.h"
#include "core/text.h"

namespace kelpd {

namespace {

constexpr int ENABLE_POLLS = 40;
constexpr std::uint64_t ENABLE_POLL_MS = 250;
constexpr std::string_view SECONDARY_CHANNEL = "secondary_channel=";

std::string hostapd_status_command() {
    return cat("hostapd_cli -p ", work_path("ctrl"), " -i ", AP_INTERFACE, " status");
}

// hostapd runs as wifi and must read the file; ctrl is made afresh so that no stale
// control socket of an earlier hostapd survives.
std::string permissions_command() {
    const std::string w = host_path(WORK_DIR);
    return cat("chown root:wifi ", w, "/hostapd.conf; chmod 640 ", w, "/hostapd.conf; rm -rf ", w,
               "/ctrl; mkdir ", w, "/ctrl; chown wifi:wifi ", w, "/ctrl; chmod 770 ", w, "/ctrl");
}

bool wait_until_enabled(const Clock& clock) {
    for (int i = 0; i < ENABLE_POLLS; ++i) {
        if (ap_healthy()) return true;
        clock.sleep(ENABLE_POLL_MS);
    }
    return false;
}

}  // namespace

std::string hostapd_config(const ApCredentials& creds, bool wide) {
    std::string text;
    const auto line = [&text](const auto&... pieces) { text += cat(pieces..., '\n'); };
    line("interface=", AP_INTERFACE);
    line("driver=nl80211");
    line("ctrl_interface=", work_path("ctrl"));
    line("ssid=", creds.ssid);
    line("country_code=US");
    line("ieee80211d=1");
    line("hw_mode=a");
    line("channel=", AP_CHANNEL);
    line("ieee80211n=1");
    line("wmm_enabled=1");
    line("dtim_period=1");
    line("auth_algs=1");
    line("wpa=2");
    line("wpa_key_mgmt=WPA-PSK");
    line("rsn_pairwise=CCMP");
    line("wpa_passphrase=", creds.key);
    if (wide) line("ht_capab=[HT40+][SHORT-GI-20][SHORT-GI-40]");
    return text;
}

std::string_view secondary_channel_line(std::string_view output) {
    while (!output.empty()) {
        const std::string_view line = take_line(output);
        if (line.starts_with(SECONDARY_CHANNEL)) return line;
    }
    return "secondary_channel=?";
}

std::expected<void, std::string> start_hostapd(const ApCredentials& creds, bool wide,
                                               const Clock& clock) {
    // Created owner/group-only: the file holds the passphrase.
    if (auto written =
            write_state_file(work_path("hostapd.conf"), hostapd_config(creds, wide), 0640);
        !written) {
        return std::unexpected(cat("write hostapd.conf: ", written.error().reason));
    }
    run_quiet(permissions_command());
    run_to_file(cat("hostapd -B -P ", work_path("hostapd.pid"), " ", work_path("hostapd.conf")),
                work_path("hostapd.log"));
    if (!wait_until_enabled(clock)) {
        const CommandResult status = run_quiet(hostapd_status_command());
        return std::unexpected(cat("hostapd did not reach ENABLED: ",
                                   loggable(replace_all(status.output, "\n", " "))));
    }
    const CommandResult status = run_quiet(hostapd_status_command());
    log_event(cat("hostapd ENABLED (", wide ? 40 : 20, " MHz requested, ",
                  loggable(secondary_channel_line(status.output)), ")"));
    return {};
}

bool ap_healthy() {
    const CommandResult status = run_quiet(hostapd_status_command());
    const bool enabled =
        status.status == 0 && status.output.find("state=ENABLED") != std::string::npos;
    return enabled && !wpa_supplicant_running();
}

bool wpa_supplicant_running() {
    return run_quiet("getprop init.svc.wpa_supplicant").output.find("running") != std::string::npos;
}

}  // namespace kelpd
