#include "core/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "core/clock.h"

namespace kelpd::core {

namespace {

std::expected<sockaddr_in, Error> parse_address(std::string_view address) {
    const std::size_t colon = address.rfind(':');
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    unsigned port = 0;
    const std::string host(address.substr(0, colon));
    const std::string_view port_text =
        colon == std::string_view::npos ? std::string_view{} : address.substr(colon + 1);
    const auto res = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (colon == std::string_view::npos || res.ec != std::errc{} || port > 65535 ||
        ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        return std::unexpected(Error{"invalid socket address"});
    }
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

std::unexpected<Error> system_error() { return std::unexpected(Error::of_system(errno)); }

}  // namespace

std::expected<UniqueFd, Error> listen_tcp(std::string_view address, int backlog) {
    auto addr = parse_address(address);
    if (!addr) return std::unexpected(addr.error());
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return system_error();
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::listen(fd.get(), backlog) != 0) {
        return system_error();
    }
    return fd;
}

std::expected<UniqueFd, Error> connect_tcp(std::string_view address) {
    auto addr = parse_address(address);
    if (!addr) return std::unexpected(addr.error());
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return system_error();
    int rc;
    while ((rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr)) !=
               0 &&
           errno == EINTR) {
    }
    if (rc != 0) return system_error();
    return fd;
}

std::expected<UniqueFd, Error> accept_tcp(int listener) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return system_error();
    return UniqueFd(fd);
}

void pause_if_exhausted(int accept_errno) {
    if (accept_errno == EMFILE || accept_errno == ENFILE || accept_errno == ENOBUFS ||
        accept_errno == ENOMEM) {
        sleep_ms(std::chrono::milliseconds(100));
    }
}

bool wait_readable(int fd, std::chrono::milliseconds timeout) {
    pollfd pfd{.fd = fd, .events = POLLIN, .revents = 0};
    const auto ms = static_cast<int>(std::min<std::int64_t>(timeout.count(), 1 << 30));
    const int rc = ::poll(&pfd, 1, ms);
    // An interrupted or failed wait lets the caller look again, as a ready one does.
    return rc != 0;
}

std::string peer_address(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    char ip[INET_ADDRSTRLEN];
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        addr.sin_family != AF_INET || !::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip)) {
        return "";
    }
    return std::string(ip) + ':' + std::to_string(ntohs(addr.sin_port));
}

bool set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
    // 1500 ms becomes 1 s and 500000 us; the remainder keeps the microseconds below one million. A
    // timeout of zero means waiting without limit.
    timeval tv{static_cast<time_t>(timeout.count() / 1000),
               static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

std::expected<void, Error> send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_error();
        if (n == 0) return std::unexpected(Error{"connection accepted no bytes"});
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace kelpd::core
