// The registry of open phone channels, and the hang-up with which other parts of the
// daemon make phones dial in again.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/clock.h"
#include "setup/setup_state.h"

namespace kelpd::setup {

void register_channel(SetupState& state, std::uint64_t number, core::UniqueFd handle,
                      core::MonoTime opened_at, const core::PeerUid& uid = std::nullopt);

// The channel's phone was told where Android Auto waits: returns its place in the order of
// announcements (see SetupState::announcements), or 0 when the channel was hung up already.
std::uint64_t mark_announced(SetupState& state, std::uint64_t number);

// Removes (and closes) the entries of this channel number; none when a hang-up took them.
void unregister_channel(SetupState& state, std::uint64_t number);

// Shuts down the channels opened strictly before `cut_off` (all without one), empties
// phone_memory when there were any, and returns how many.
std::size_t hang_up_channels(SetupState& state, std::string_view reason,
                             std::optional<core::MonoTime> cut_off);

}  // namespace kelpd::setup
