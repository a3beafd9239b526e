#include "setup/channel_registry.h"

#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "core/event_log.h"
#include "core/strcat.h"

namespace kelpd::setup {

void register_channel(SetupState& state, std::uint64_t number, core::UniqueFd handle,
                      core::MonoTime opened_at, const core::PeerUid& uid) {
    state.phone_channels.with([&](std::vector<PhoneChannel>& channels) {
        channels.push_back(PhoneChannel{opened_at, number, std::move(handle), uid});
    });
}

std::uint64_t mark_announced(SetupState& state, std::uint64_t number) {
    return state.phone_channels.with([&](std::vector<PhoneChannel>& channels) -> std::uint64_t {
        for (PhoneChannel& c : channels) {
            if (c.number == number) return c.announced = state.announcements.fetch_add(1) + 1;
        }
        return 0;
    });
}

void unregister_channel(SetupState& state, std::uint64_t number) {
    std::vector<PhoneChannel> removed;  // closed after the lock is released
    state.phone_channels.with([&](std::vector<PhoneChannel>& channels) {
        // For number 1, entries 1, 2, 1 become 2, 1, 1 with `keep` at the second place: the tail
        // is moved out, then its emptied slots are erased.
        auto keep =
            std::stable_partition(channels.begin(), channels.end(),
                                  [&](const PhoneChannel& c) { return c.number != number; });
        std::move(keep, channels.end(), std::back_inserter(removed));
        channels.erase(keep, channels.end());
    });
}

std::size_t hang_up_channels(SetupState& state, std::string_view reason,
                             std::optional<core::MonoTime> cut_off) {
    std::vector<PhoneChannel> taken;
    state.phone_channels.with([&](std::vector<PhoneChannel>& channels) {
        auto taken_end = std::stable_partition(
            channels.begin(), channels.end(),
            [&](const PhoneChannel& c) { return !cut_off || c.opened_at < *cut_off; });
        std::move(channels.begin(), taken_end, std::back_inserter(taken));
        channels.erase(channels.begin(), taken_end);
    });
    if (taken.empty()) return 0;
    core::log_event(core::str_cat(reason, "; hanging up ", taken.size(),
                                  " phone channel(s) so the phone re-dials"));
    state.phone_memory.with([](std::optional<std::string>& memory) { memory.reset(); });
    // Shut every one down before closing any, so each session sees its channel end.
    for (const PhoneChannel& c : taken) ::shutdown(c.handle.get(), SHUT_RDWR);
    return taken.size();  // the handles close as `taken` goes
}

}  // namespace kelpd::setup
