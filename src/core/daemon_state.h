// The process-wide shared state of the daemon. Each field carries its own
// synchronisation; there is no lock over the whole record. Lock order: ap_lock before
// ap_last_up; the event log's lock is innermost; the others are never held together.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/unique_fd.h"

namespace kelpd {

// A value that is only touched under its own mutex.
template <class T>
struct Locked {
    mutable std::mutex mutex;
    T value{};

    template <class F>
    auto with(F&& f) {
        std::lock_guard guard(mutex);
        return f(value);
    }
    template <class F>
    auto with(F&& f) const {
        std::lock_guard guard(mutex);
        return f(value);
    }
};

// One open phone channel, with a duplicate of its connection so another thread can
// shut it down.
struct PhoneChannel {
    MonoTime opened_at;
    std::uint64_t number = 0;  // the session's 32-bit channel number
    UniqueFd handle;
};

struct TriggerState {
    std::optional<MonoTime> triggered_at;
    bool triggered = false;
};

struct DaemonState {
    std::atomic<bool> ap_up{false};
    std::mutex ap_lock;
    Locked<std::optional<MonoTime>> ap_last_up;
    std::atomic<std::uint32_t> live_sessions{0};
    std::atomic<std::uint32_t> next_channel_id{1};
    Locked<std::vector<PhoneChannel>> phone_channels;
    Locked<std::optional<std::string>> phone_memory;
    Locked<TriggerState> trigger_state;
};

}  // namespace kelpd
