// Which user's program is at the far end of a loopback TCP connection. Any local program
// can reach the daemon's ports, so the kernel, which knows the owner of every socket, tells
// who connected: the peer's socket is the one whose own end is our peer and whose far end
// is our own end. Asked through socket diagnostics, the kernel finds that one socket by
// its id; its TCP tables, which every kernel has, cost a walk of all its connections (some
// milliseconds on a large machine, however few sockets there are).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelpd::core {

using PeerUid = std::optional<std::uint32_t>;

// The uid of the program that owns the other end of the connection `fd`; nothing when the
// kernel cannot tell or the peer's socket is gone already (it closed at once). Through
// socket diagnostics, else through the tables.
PeerUid peer_uid(int fd);

// The two ways. Socket diagnostics may find no answer: an old kernel or a sandbox.
struct DiagUid {
    bool answered = false;
    PeerUid uid;
};
DiagUid peer_uid_by_diag(int fd);
PeerUid peer_uid_by_tables(int fd);

// The owner column of the line of `table` (a /proc/net/tcp or tcp6 text, column header
// first) whose local address is `local` and remote address `remote`, both as the table
// prints them ("0100007F:BAF8").
PeerUid uid_in_tcp_table(std::string_view table, std::string_view local, std::string_view remote);

// "uid 2000", or "uid ?" when it is not known.
std::string uid_text(const PeerUid& uid);

}  // namespace kelpd::core
