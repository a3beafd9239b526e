#include "daemon/port_door.h"

#include <utility>

#include "core/event_log.h"
#include "core/strcat.h"

namespace kelpd::daemon {

PortDoor::PortDoor(std::string kind, std::string owner, std::optional<std::uint32_t> allowed)
    : kind_(std::move(kind)), owner_(std::move(owner)), allowed_(allowed) {}

bool PortDoor::admits(const core::PeerUid& uid, core::MonoTime now) {
    if (!allowed_ || uid == allowed_) return true;
    spell_.refused(now);
    last_refused_ = uid;
    return false;
}

std::optional<core::MonoClock::duration> PortDoor::tell_spell(core::MonoTime now) {
    if (auto count = spell_.over(now)) {
        core::log_event(core::str_cat("refused ", *count, ' ', kind_, " connection(s) not from ",
                                      owner_, " (uid ", *allowed_, "); the last from ",
                                      core::uid_text(last_refused_)));
    }
    return spell_.due_in(now);
}

}  // namespace kelpd::daemon
