#include "hotspot/supervisor_cycle.h"

namespace kelpd::hotspot {

namespace {

// True while the pause holds the cycle (nothing else may run).
bool paused(SupervisorWorld& world) {
    if (!world.wifi_chosen()) return false;
    if (world.wpa_supplicant_running()) return true;
    if (world.wifi_on_setting() != "0") return true;
    // Even the pass that ends the pause does nothing more; the other steps wait for the next one.
    world.end_pause();
    return true;
}

void watch_listener(SupervisorState& s, SupervisorWorld& world) {
    // Two backlogged passes in a row cause a restart; one clear pass starts the count again.
    s.strikes = world.aa_backlogged() ? s.strikes + 1 : 0;
    if (s.strikes >= 2) {
        world.restart_aa();
        s.strikes = 0;
    }
}

// True when the hotspot was taken down for idleness.
bool idle_take_down(SupervisorState& s, SupervisorWorld& world, core::MonoTime now) {
    if (world.live_sessions() != 0 || world.aa_connected()) {
        s.idle_since.reset();
        return false;
    }
    if (!s.idle_since) s.idle_since = now;
    if (now - *s.idle_since < SUPERVISOR_IDLE_LIMIT) return false;
    world.take_down_idle();
    s.idle_since.reset();
    return true;
}

void handle_death(SupervisorState& s, SupervisorWorld& world, core::MonoTime now) {
    ++s.deaths;
    s.last_death = now;
    world.save_diagnostics(s.deaths);
    if (s.deaths > SUPERVISOR_MAX_DEATHS) {
        world.give_up();
        s.deaths = 0;
        return;
    }
    world.restart_ap();
}

// True when the cycle ends here (hand-back or death handled).
bool health_check(SupervisorState& s, SupervisorWorld& world, core::MonoTime now) {
    if (world.ap_lock_busy()) return false;
    if (auto up = world.ap_last_up(); up && now - *up < SUPERVISOR_HEALTH_GRACE) return false;
    if (const std::optional<bool> healthy = world.ap_healthy(); !healthy || *healthy) return false;
    if (world.wpa_supplicant_running()) {
        world.hand_back();
        s.deaths = 0;
    } else {
        handle_death(s, world, now);
    }
    return true;
}

}  // namespace

void supervisor_cycle(SupervisorState& s, SupervisorWorld& world, core::MonoTime now) {
    if (paused(world)) return;
    if (!world.ap_up() || world.aa_wired()) {
        s = SupervisorState{};
        return;
    }
    watch_listener(s, world);
    if (idle_take_down(s, world, now)) return;
    if (health_check(s, world, now)) return;
    if (s.last_death && now - *s.last_death >= SUPERVISOR_FORGET_DEATHS) {
        s.deaths = 0;
        s.last_death.reset();
    }
}

}  // namespace kelpd::hotspot
