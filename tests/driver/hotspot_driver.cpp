// Test-only: runs the hotspot operations of one HotspotState on a simulated head unit, one
// command per line on standard input, one answer line on standard output. Waits are
// skipped and recorded in the simulator's calls log as "sleep_ms N", in order with the
// fake programs' calls, so that system tests can check whole sequences quickly.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "core/host_paths.h"
#include "core/strcat.h"
#include "core/unique_fd.h"
#include "core/work_dir.h"
#include "hotspot/ap_controller.h"
#include "hotspot/hostapd.h"
#include "hotspot/port_guard.h"

using namespace kelpd;

namespace {

void record_sleep(std::chrono::milliseconds ms) {
    const core::UniqueFd fd(::open(core::host_path("/sim/calls.log").c_str(),
                                   O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    const std::string line = core::str_cat("sleep_ms ", ms.count(), "\n");
    if (fd && ::write(fd.get(), line.data(), line.size()) < 0) std::perror("calls.log");
}

std::string credentials_text(const hotspot::ApCredentials& c) {
    return core::str_cat("ssid=", c.ssid, " key=", c.key, " bssid=", c.bssid);
}

std::string answer(hotspot::HotspotState& state, const core::Clock& clock,
                   const std::string& command) {
    if (command == "bring_up") {
        const auto up = hotspot::bring_up(state, clock);
        return up ? core::str_cat("ok ", credentials_text(*up))
                  : core::str_cat("error: ", up.error().text);
    }
    if (command == "tear_down") {
        hotspot::tear_down(state);
        return "ok";
    }
    if (command == "guard up" || command == "guard down") {
        hotspot::guard_port_5555(command == "guard up");
        return "ok";
    }
    if (command == "ap_healthy") return core::str_cat(hotspot::ap_healthy());
    if (command == "wifi_chosen") return core::str_cat(hotspot::wifi_chosen());
    if (command == "load_credentials") {
        const auto creds = hotspot::load_credentials();
        return creds ? credentials_text(*creds) : core::str_cat("error: ", creds.error().text);
    }
    if (command == "state") {
        const bool last_up = state.ap_last_up.with([](auto& t) { return t.has_value(); });
        return core::str_cat("ap_up=", state.ap_up.load(), " ap_last_up=", last_up);
    }
    return core::str_cat("unknown command: ", command);
}

}  // namespace

int main() {
    // As every kelpd command does at its start: later swaps of the folder's name are
    // never followed.
    core::open_work_dir();
    hotspot::HotspotState state;
    const core::Clock clock{.sleep = record_sleep};
    for (std::string command; std::getline(std::cin, command);) {
        std::cout << answer(state, clock, command) << std::endl;
    }
    return 0;
}
