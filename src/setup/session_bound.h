// The bound on live phone sessions, and who gives way at it. Any local program can open
// connections to the session port, and each session holds two threads and four
// descriptors; the bound is far above what a car needs (a phone or two, and one dialling
// again before its old channel is gone) and far below what runs the daemon out of either.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/clock.h"
#include "core/peer_uid.h"
#include "setup/setup_state.h"

namespace kelpd::setup {

inline constexpr std::uint32_t MAX_PHONE_SESSIONS = 32;
// Sessions that gave way still wind down (one in a bring-up finishes it first); past this
// many above the bound, new connections are refused until they have ended.
inline constexpr std::uint32_t MAX_WINDING_DOWN = 16;

// What the choice sees of one open channel.
struct ChannelLook {
    std::uint64_t number = 0;
    core::MonoTime opened_at;
    core::PeerUid uid;
    std::uint64_t announced = 0;  // 0: its phone was not served
};

// Who gives way to a new connection from `newcomer` at the bound: a channel's number, or
// nothing for the newcomer itself. It comes from the uid that holds the most channels (a
// flood gives way to itself, not to the relay's phones), the newcomer's own at a tie;
// within that uid the unserved go before the served and the oldest first. The last
// channel announced, whose phone may be the one projecting, never gives way, nor counts.
std::optional<std::uint64_t> choose_give_way(std::span<const ChannelLook> channels,
                                             const core::PeerUid& newcomer);

// Makes room for a new connection from `newcomer` at the bound: shuts the chosen channel
// down (its session ends as after a hang-up) and returns true; false when the newcomer
// gives way itself.
bool make_room(SetupState& state, const core::PeerUid& newcomer);

}  // namespace kelpd::setup
