#include "hotspot/hostapd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/constants.h"
#include "core/error.h"
#include "core/escape.h"
#include "core/event_log.h"
#include "core/files.h"
#include "core/host_paths.h"
#include "core/line_fields.h"
#include "core/program_paths.h"
#include "core/shell_runner.h"
#include "core/state_file.h"
#include "core/strcat.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "core/work_dir.h"

namespace kelpd::hotspot {

namespace {

constexpr int ENABLE_POLLS = 40;
constexpr std::chrono::milliseconds ENABLE_POLL{250};
constexpr std::string_view SECONDARY_CHANNEL = "secondary_channel=";
constexpr std::string_view WPA_SUPPLICANT_STATE = "getprop init.svc.wpa_supplicant";

std::string hostapd_status_command() {
    return core::str_cat("hostapd_cli -p ", core::handed_path("ctrl"), " -i ", core::AP_INTERFACE,
                         " status");
}

// Android's fixed id of the wifi user and group (AID_WIFI), the one its C library gives
// for the name "wifi": a static build has no group database to ask on the head unit.
constexpr gid_t WIFI_ID = 1010;
constexpr uid_t ROOT_ID = 0;

// hostapd runs as wifi and must reach its control sockets. The folder is made afresh, so
// that no stale control socket of an earlier hostapd survives, and its owner and mode are
// set on our own descriptor of it: a name planted in its place since is left alone.
void prepare_control_folder() {
    core::run_quiet(core::str_cat("rm -rf ", core::handed_path("ctrl")));
    const core::FolderPath ctrl = core::locate(core::work_path("ctrl"));
    if (::mkdirat(ctrl.dir, ctrl.rest.c_str(), 0700) != 0) return;
    core::UniqueFd folder(
        ::openat(ctrl.dir, ctrl.rest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!folder || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid()) return;
    if (::fchown(folder.get(), WIFI_ID, WIFI_ID) != 0) {
        // Left ours: hostapd runs as root here too.
    }
    ::fchmod(folder.get(), 0770);
}

bool wait_until_enabled(const core::Clock& clock) {
    for (int i = 0; i < ENABLE_POLLS; ++i) {
        if (ap_healthy()) return true;
        clock.sleep(ENABLE_POLL);
    }
    return false;
}

}  // namespace

std::string hostapd_config(const ApCredentials& creds, bool wide) {
    std::string text;
    const auto line = [&text](const auto&... pieces) { text += core::str_cat(pieces..., '\n'); };
    line("interface=", core::AP_INTERFACE);
    line("driver=nl80211");
    // hostapd is handed the folder, and finds its control folder there whatever the name
    // WORK_DIR comes to lead to.
    line("ctrl_interface=", core::handed_path("ctrl"));
    line("ssid=", creds.ssid);
    line("country_code=US");
    line("ieee80211d=1");
    line("hw_mode=a");
    line("channel=", core::AP_CHANNEL);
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
        const std::string_view line = core::take_line(output);
        if (line.starts_with(SECONDARY_CHANNEL)) return line;
    }
    return "secondary_channel=?";
}

std::expected<void, std::string> start_hostapd(const ApCredentials& creds, bool wide,
                                               const core::Clock& clock) {
    // Readable by hostapd's group only: the file holds the passphrase. Written again at
    // every start, so a power cut may take it: nothing reads it but the hostapd started here.
    if (auto written =
            core::write_state_file(core::work_path("hostapd.conf"), hostapd_config(creds, wide),
                                   {.mode = 0640,
                                    .mode_rule = core::FileMode::EXACT,
                                    .owner = core::FileOwner{ROOT_ID, WIFI_ID},
                                    .flush = core::Flush::NONE});
        !written) {
        return std::unexpected(core::str_cat("write hostapd.conf: ", written.error().text));
    }
    prepare_control_folder();
    core::clear_for_program(core::work_path("hostapd.pid"));
    core::run_to_file(core::str_cat("hostapd -B -P ", core::handed_path("hostapd.pid"), " ",
                                    core::handed_path("hostapd.conf")),
                      core::work_path("hostapd.log"));
    if (!wait_until_enabled(clock)) {
        const core::CommandResult status = core::run_quiet(hostapd_status_command());
        return std::unexpected(
            core::str_cat("hostapd did not reach ENABLED: ",
                          core::loggable(core::replace_all(status.output, "\n", " "))));
    }
    const core::CommandResult status = core::run_quiet(hostapd_status_command());
    core::log_event(core::str_cat("hostapd ENABLED (", wide ? 40 : 20, " MHz requested, ",
                                  core::loggable(secondary_channel_line(status.output)), ")"));
    return {};
}

std::expected<bool, core::Error> probe_ap_healthy() {
    const core::CommandResult status = core::run_quiet(hostapd_status_command());
    if (core::not_run_for_resources(status)) return std::unexpected(core::start_failure(status));
    if (status.status != 0 || status.output.find("state=ENABLED") == std::string::npos) {
        return false;
    }
    const core::CommandResult supplicant = core::run_quiet(WPA_SUPPLICANT_STATE);
    if (core::not_run_for_resources(supplicant))
        return std::unexpected(core::start_failure(supplicant));
    return supplicant.output.find("running") == std::string::npos;
}

std::expected<std::optional<ApCredentials>, core::Error> running_credentials() {
    // hostapd.conf is ours and holds at most the 17 short lines, a long passphrase among them.
    constexpr std::size_t CONFIG_MAX_BYTES = 4096;
    const std::string path = core::work_path("hostapd.conf");
    auto content = core::read_state_file(path, CONFIG_MAX_BYTES);
    if (!content) {
        if (!core::local_resource_failure(content.error().code)) return std::nullopt;
        return std::unexpected(core::Error{core::str_cat("read ", path, ": ", content.error().text),
                                           content.error().code});
    }
    std::optional<std::string> ssid, key;
    for (std::string_view rest = *content; !rest.empty();) {
        const std::string_view line = core::take_line(rest);
        if (line.starts_with("ssid=")) ssid = line.substr(5);
        if (line.starts_with("wpa_passphrase=")) key = line.substr(15);
    }
    if (!ssid || !key) return std::nullopt;
    auto mac = radio_mac();
    if (!mac) return std::unexpected(std::move(mac.error()));
    return ApCredentials{std::move(*ssid), std::move(*key), bssid_for_mac(*mac)};
}

bool ap_healthy() { return probe_ap_healthy().value_or(false); }

bool wpa_supplicant_running() {
    return core::run_quiet(WPA_SUPPLICANT_STATE).output.find("running") != std::string::npos;
}

}  // namespace kelpd::hotspot
