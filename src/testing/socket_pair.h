// Tests only: two connected stream sockets, standing in for a phone's channel and its peer.
#pragma once

#include <sys/socket.h>

#include <cstdlib>
#include <utility>

#include "core/unique_fd.h"

namespace kelpd::testkit {

// Close-on-exec, as every descriptor of the daemon is.
inline std::pair<core::UniqueFd, core::UniqueFd> socket_pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    return {core::UniqueFd(fds[0]), core::UniqueFd(fds[1])};
}

}  // namespace kelpd::testkit
