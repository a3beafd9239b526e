// One cycle of the supervisor's rules (Wi-Fi pause, Android Auto listener strikes, idle
// take-down, health check, deaths), separated from the thread and the head unit so that
// its timing rules are tested without waiting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.h"

namespace kelpd::hotspot {

inline constexpr std::chrono::seconds SUPERVISOR_CYCLE{3};
inline constexpr std::chrono::seconds SUPERVISOR_IDLE_LIMIT{60};
inline constexpr std::chrono::seconds SUPERVISOR_HEALTH_GRACE{10};
inline constexpr std::chrono::seconds SUPERVISOR_FORGET_DEATHS{600};
inline constexpr std::uint32_t SUPERVISOR_MAX_DEATHS = 5;

struct SupervisorState {
    std::uint32_t strikes = 0;
    std::uint32_t deaths = 0;
    std::optional<core::MonoTime> last_death;
    std::optional<core::MonoTime> idle_since;
};

// What a cycle looks at and what it does. Observations are asked lazily, in the order
// the rules need them, because most of them run head-unit commands.
class SupervisorWorld {
  public:
    virtual ~SupervisorWorld() = default;

    virtual bool wifi_chosen() = 0;
    virtual bool wpa_supplicant_running() = 0;
    // Trimmed output of "settings get global wifi_on".
    virtual std::string wifi_on_setting() = 0;
    virtual bool ap_up() = 0;
    virtual bool aa_wired() = 0;
    // Android Auto's listening socket has connections waiting to be accepted.
    virtual bool aa_backlogged() = 0;
    virtual std::uint32_t live_sessions() = 0;
    virtual bool aa_connected() = 0;
    // A bring-up or tear-down holds ap_lock right now.
    virtual bool ap_lock_busy() = 0;
    virtual std::optional<core::MonoTime> ap_last_up() = 0;
    // Nothing when the health could not be found out (a probe found no descriptors or
    // memory to run with): that is no sign of a dead hotspot.
    virtual std::optional<bool> ap_healthy() = 0;

    // Client Wi-Fi is off again: end the pause and make the phone dial in.
    virtual void end_pause() = 0;
    virtual void restart_aa() = 0;
    virtual void take_down_idle() = 0;
    // The owner switched client Wi-Fi on while the hotspot runs.
    virtual void hand_back() = 0;
    virtual void save_diagnostics(std::uint32_t death_number) = 0;
    virtual void give_up() = 0;
    virtual void restart_ap() = 0;
};

void supervisor_cycle(SupervisorState& state, SupervisorWorld& world, core::MonoTime now);

}  // namespace kelpd::hotspot
