#include "core/peer_uid.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "core/line_fields.h"
#include "core/strcat.h"
#include "core/unique_fd.h"

namespace kelpd {

namespace {

// The owner is the eighth field (after slot, local, remote, state, queues, timer and
// retransmits), the inode the tenth.
constexpr int UID_FIELD = 7;
constexpr int INODE_FIELD = 9;
// A unit holds some hundred sockets; past this the table is not read further.
constexpr std::size_t TABLE_MAX_BYTES = 4 * 1024 * 1024;

// As the kernel prints an IPv4 endpoint: the address's four bytes in memory order, read as
// one host-order number, then the port.
std::string table_v4(const sockaddr_in& addr) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(addr.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(addr.sin_port)));
    return text;
}

// The same endpoint as an IPv6 socket that reached it through a mapped address shows it:
// four such words, the third 0000FFFF in network order.
std::string table_v4_mapped(const sockaddr_in& addr) {
    char text[48];
    std::snprintf(text, sizeof text, "0000000000000000%08X%08X:%04X",
                  static_cast<unsigned>(htonl(0x0000FFFF)),
                  static_cast<unsigned>(addr.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(addr.sin_port)));
    return text;
}

std::string read_table(const char* path) {
    std::string table;
    const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return table;
    char chunk[16384];
    while (table.size() < TABLE_MAX_BYTES) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        table.append(chunk, static_cast<std::size_t>(n));
    }
    return table;
}

bool endpoint(int fd, int (*get)(int, sockaddr*, socklen_t*), sockaddr_in& addr) {
    socklen_t len = sizeof addr;
    return get(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.sin_family == AF_INET;
}

}  // namespace

PeerUid uid_in_tcp_table(std::string_view table, std::string_view local, std::string_view remote) {
    take_line(table);  // the column header
    while (!table.empty()) {
        std::string_view rest = take_line(table);
        take_field(rest);  // slot
        if (take_field(rest) != local || take_field(rest) != remote) continue;
        std::string_view uid;
        std::string_view inode;
        for (int i = 3; i <= INODE_FIELD; ++i) {
            const std::string_view field = take_field(rest);
            if (i == UID_FIELD) uid = field;
            if (i == INODE_FIELD) inode = field;
        }
        // A socket its program has closed already has no inode, and the kernel shows root
        // as its owner: whose it was is not known.
        std::uint32_t value = 0;
        const auto res = std::from_chars(uid.data(), uid.data() + uid.size(), value);
        if (inode.empty() || inode == "0" || res.ec != std::errc{} ||
            res.ptr != uid.data() + uid.size()) {
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

PeerUid peer_uid(int fd) {
    sockaddr_in peer{};
    sockaddr_in own{};
    if (!endpoint(fd, ::getpeername, peer) || !endpoint(fd, ::getsockname, own)) {
        return std::nullopt;
    }
    // Our own network namespace's tables, which hold both ends of a loopback connection;
    // not a head-unit file, so not under the host root.
    if (auto uid =
            uid_in_tcp_table(read_table("/proc/self/net/tcp"), table_v4(peer), table_v4(own))) {
        return uid;
    }
    return uid_in_tcp_table(read_table("/proc/self/net/tcp6"), table_v4_mapped(peer),
                            table_v4_mapped(own));
}

std::string uid_text(const PeerUid& uid) {
    return uid ? str_cat("uid ", *uid) : std::string("uid ?");
}

}  // namespace kelpd
