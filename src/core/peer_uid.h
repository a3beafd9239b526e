// Which user's program is at the far end of a loopback TCP connection. Any local program
// can reach the daemon's ports, so the kernel's TCP tables, which list the owner of every
// socket, tell who connected: the peer's socket is the line whose local address is our
// peer and whose remote address is our own end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelpd {

using PeerUid = std::optional<std::uint32_t>;

// The uid of the program that owns the other end of the connection `fd`; nothing when the
// tables cannot be read or the peer's socket is gone already (it closed at once).
PeerUid peer_uid(int fd);

// The owner column of the line of `table` (a /proc/net/tcp or tcp6 text, column header
// first) whose local address is `local` and remote address `remote`, both as the table
// prints them ("0100007F:BAF8").
PeerUid uid_in_tcp_table(std::string_view table, std::string_view local, std::string_view remote);

// "uid 2000", or "uid ?" when it is not known.
std::string uid_text(const PeerUid& uid);

}  // namespace kelpd
