// Loopback TCP sockets, close-on-exec, with errors as the system's texts and errnos.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/unique_fd.h"

namespace kelpd::core {

// Listens on "a.b.c.d:port" with address reuse.
std::expected<UniqueFd, Error> listen_tcp(std::string_view address, int backlog = 128);

// Connects to "a.b.c.d:port".
std::expected<UniqueFd, Error> connect_tcp(std::string_view address);

// Accepts one connection (close-on-exec).
std::expected<UniqueFd, Error> accept_tcp(int listener);

// After a failed accept: pauses briefly when the failure was a lack of descriptors or
// memory, which lasts until something is closed, so that retrying cannot spin the CPU.
void pause_if_exhausted(int accept_errno);

// Waits until `fd` is readable (a listener: has a connection), at most `timeout`; false
// when the time ran out first.
bool wait_readable(int fd, std::chrono::milliseconds timeout);

// The far end of a connection as "a.b.c.d:port", or the empty text when it is not known.
std::string peer_address(int fd);

// Sets SO_RCVTIMEO; false on failure.
bool set_receive_timeout(int fd, std::chrono::milliseconds timeout);

// Writes everything without raising SIGPIPE; the error text on failure.
std::expected<void, Error> send_all(int fd, std::string_view data);

}  // namespace kelpd::core
