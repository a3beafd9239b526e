// The thread body of one phone connection: a setup session whose road runs over the real
// head unit and this process's shared state.
#pragma once

#include "core/peer_uid.h"
#include "core/unique_fd.h"
#include "daemon/daemon_state.h"

namespace kelpd::daemon {

void phone_session(DaemonState& state, core::UniqueFd connection,
                   const core::PeerUid& uid = std::nullopt);

}  // namespace kelpd::daemon
