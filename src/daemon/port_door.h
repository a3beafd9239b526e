// Who may connect to a loopback port. Any local program can reach both, so each
// connection's uid is learnt from the kernel; a build given the relay's and the launcher's
// uids lets only the relay use the session port and only the launcher the control port.
// Refusals are told in one line per spell, with their count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/peer_uid.h"
#include "core/refusal_spell.h"

namespace kelpd::daemon {

class PortDoor {
  public:
    // `kind` names the connections ("phone", "control"), `owner` the one program meant to
    // make them ("the relay"); `allowed` is its uid, or nothing to let anyone in.
    PortDoor(std::string kind, std::string owner, std::optional<std::uint32_t> allowed);

    // Whether a connection from `uid` may go on; an unknown uid may not when one is set.
    bool admits(const core::PeerUid& uid, core::MonoTime now);

    // Logs the line of a spell of refusals that is over; returns how long until the next
    // may be, nothing while none is open.
    std::optional<core::MonoClock::duration> tell_spell(core::MonoTime now);

  private:
    const std::string kind_;
    const std::string owner_;
    const std::optional<std::uint32_t> allowed_;
    core::RefusalSpell spell_;
    core::PeerUid last_refused_;
};

}  // namespace kelpd::daemon
