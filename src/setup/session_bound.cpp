#include "setup/session_bound.h"

#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

namespace kelpd::setup {

std::optional<std::uint64_t> choose_give_way(std::span<const ChannelLook> channels,
                                             const core::PeerUid& newcomer) {
    std::uint64_t last_announced = 0;
    for (const ChannelLook& c : channels) last_announced = std::max(last_announced, c.announced);
    const auto stays = [&](const ChannelLook& c) {
        return c.announced != 0 && c.announced == last_announced;
    };
    // Only what may give way is counted: the channel that stays does not make its uid the
    // crowd.
    std::map<core::PeerUid, std::size_t> held{{newcomer, 1}};
    for (const ChannelLook& c : channels) held[c.uid] += stays(c) ? 0 : 1;
    // The newcomer is unserved and the youngest. At a tie its own uid gives way: a flood's
    // next connection never pushes out a phone whose uid holds no more than the flood
    // does, however few of the flood's earlier connections are still registered.
    const ChannelLook arriving{0, core::MonoTime::max(), newcomer, 0};
    const auto rank = [&](const ChannelLook& c) {
        return std::tuple(-static_cast<std::int64_t>(held[c.uid]), c.uid != newcomer,
                          c.announced != 0, c.opened_at);
    };
    const ChannelLook* chosen = &arriving;
    for (const ChannelLook& c : channels) {
        if (!stays(c) && rank(c) < rank(*chosen)) chosen = &c;
    }
    if (chosen == &arriving) return std::nullopt;
    return chosen->number;
}

bool make_room(SetupState& state, const core::PeerUid& newcomer) {
    std::optional<PhoneChannel> taken;
    state.phone_channels.with([&](std::vector<PhoneChannel>& channels) {
        std::vector<ChannelLook> looks;
        looks.reserve(channels.size());
        for (const PhoneChannel& c : channels) {
            looks.push_back({c.number, c.opened_at, c.uid, c.announced});
        }
        const auto number = choose_give_way(looks, newcomer);
        if (!number) return;
        const auto at = std::find_if(channels.begin(), channels.end(),
                                     [&](const PhoneChannel& c) { return c.number == *number; });
        taken = std::move(*at);
        channels.erase(at);
    });
    if (!taken) return false;
    ::shutdown(taken->handle.get(), SHUT_RDWR);
    return true;
}

}  // namespace kelpd::setup
