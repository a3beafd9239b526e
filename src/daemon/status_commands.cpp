#include "daemon/status_commands.h"

#include <cstdio>
#include <limits>

#include "androidauto/patch_probe.h"
#include "androidauto/tcp_probe.h"
#include "androidauto/usb_probe.h"
#include "core/clock.h"
#include "core/constants.h"
#include "core/strcat.h"
#include "core/text.h"
#include "daemon/serve.h"
#include "hotspot/ap_controller.h"
#include "hotspot/credentials.h"
#include "hotspot/hostapd.h"

namespace kelpd::daemon {

namespace {

// Written as soon as known, so a slow probe shows where it is.
void put_line(std::FILE* stream, const std::string& line) {
    std::fputs(line.c_str(), stream);
    std::fflush(stream);
}

}  // namespace

int status_command() {
    put_line(stdout, core::str_cat("ap_healthy=", hotspot::ap_healthy(), "\n"));
    put_line(stdout, core::str_cat("aa_patched=", androidauto::aa_patched(), "\n"));
    put_line(stdout, core::str_cat("aa_listening=", androidauto::aa_listening(), "\n"));
    put_line(stdout, core::str_cat("aa_connected=", androidauto::aa_connected(), "\n"));
    put_line(stdout, core::str_cat("aa_wired=", androidauto::aa_wired(), "\n"));
    const auto creds = hotspot::load_credentials();
    if (!creds) {
        put_line(stderr, core::str_cat("credentials: ", creds.error().text, "\n"));
        return 0;
    }
    put_line(stdout, core::str_cat("ssid=", creds->ssid, " bssid=", creds->bssid,
                                   " channel=", core::AP_CHANNEL, "\n"));
    return 0;
}

int ap_up_command(DaemonState& state, std::span<const std::string> args) {
    auto up = hotspot::bring_up_or_tear_down(state.hotspot);
    if (!up) {
        put_line(stderr, core::str_cat("AP failed: ", up.error(), "\n"));
        return 1;
    }
    put_line(stdout, core::str_cat("AP up: ssid=", up->ssid, " key=", up->key, " ch",
                                   core::AP_CHANNEL, "\n"));
    if (args.empty()) return 0;
    const auto secs = core::parse_u64(args[0]);
    if (!secs) return 0;
    start_hotspot_watchers(state);
    constexpr std::uint64_t max_secs = std::chrono::milliseconds::max().count() / 1000;
    core::sleep_ms(std::chrono::seconds(std::min(*secs, max_secs)));
    hotspot::tear_down_for_exit(state.hotspot);
    return 0;
}

int ap_down_command(hotspot::HotspotState& hotspot) {
    hotspot::tear_down(hotspot);
    return 0;
}

}  // namespace kelpd::daemon
