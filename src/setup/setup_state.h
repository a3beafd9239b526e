// The phone sessions' slice of the daemon's shared state: their count, the channel
// numbers, the registry of open channels and the projecting phone's id. The registry's and
// the memory's locks are held briefly and never together.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/locked.h"
#include "core/peer_uid.h"
#include "core/unique_fd.h"

namespace kelpd::setup {

// One open phone channel, with a duplicate of its connection so another thread can
// shut it down.
struct PhoneChannel {
    core::MonoTime opened_at;
    std::uint64_t number = 0;  // the session's 32-bit channel number
    core::UniqueFd handle;
    core::PeerUid uid;            // of the program that connected
    std::uint64_t announced = 0;  // when its phone was told where Android Auto waits: 0 never
};

struct SetupState {
    std::atomic<std::uint32_t> live_sessions{0};
    std::atomic<std::uint32_t> next_channel_id{1};
    core::Locked<std::vector<PhoneChannel>> phone_channels;
    // The phone_id of the phone that last reported a working Android Auto connection.
    core::Locked<std::optional<std::string>> phone_memory;
    // Counts the sessions that announced; the last one's phone is the one that may claim to
    // be the projecting phone.
    std::atomic<std::uint64_t> announcements{0};
};

}  // namespace kelpd::setup
