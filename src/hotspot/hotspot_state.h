// The hotspot's slice of the daemon's shared state. Lock order: ap_lock before ap_last_up.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "core/clock.h"
#include "core/locked.h"

namespace kelpd::hotspot {

struct HotspotState {
    // This process holds the radio as a hotspot; read without a lock.
    std::atomic<bool> ap_up{false};
    // Serialises every change of the hotspot.
    std::mutex ap_lock;
    // When the last full bring-up succeeded.
    core::Locked<std::optional<core::MonoTime>> ap_last_up;
};

}  // namespace kelpd::hotspot
