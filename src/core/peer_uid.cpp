#include "core/peer_uid.h"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "core/line_fields.h"
#include "core/strcat.h"
#include "core/unique_fd.h"

namespace kelpd::core {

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

struct Ends {
    sockaddr_in peer{};
    sockaddr_in own{};
};

std::optional<Ends> ends_of(int fd) {
    Ends ends;
    if (!endpoint(fd, ::getpeername, ends.peer) || !endpoint(fd, ::getsockname, ends.own)) {
        return std::nullopt;
    }
    return ends;
}

// The kernel answers a socket diagnostics request before the send returns; a wait means
// it never will.
constexpr timeval DIAG_ANSWER_WAIT = {0, 100'000};

enum class Diag { FOUND, NOT_FOUND, NO_ANSWER };

struct DiagAnswer {
    Diag what = Diag::NO_ANSWER;
    std::uint32_t uid = 0;
    std::uint32_t inode = 0;
};

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// Whether an answer's address, in the answer's family, is the IPv4 address `v4`.
bool same_address(std::uint8_t family, const std::uint32_t (&words)[4], std::uint32_t v4) {
    if (family == AF_INET) return words[0] == v4;
    return family == AF_INET6 && words[0] == 0 && words[1] == 0 && words[2] == htonl(0x0000FFFF) &&
           words[3] == v4;
}

// The TCP socket whose own end is `local` and far end `remote`, looked up by its exact id.
// The kernel finds a dual-stack socket that reached the IPv4 address through its mapped
// form by that IPv4 id too.
DiagAnswer diag_lookup(int netlink, const sockaddr_in& local, const sockaddr_in& remote) {
    DiagRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    inet_diag_sockid& id = request.body.id;
    id.idiag_sport = local.sin_port;
    id.idiag_dport = remote.sin_port;
    id.idiag_src[0] = local.sin_addr.s_addr;
    id.idiag_dst[0] = remote.sin_addr.s_addr;
    id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
        return {};
    }
    // Only the message's start is read; attributes past the buffer are cut off.
    alignas(nlmsghdr) char reply[1024];
    ssize_t n;
    do {
        n = ::recv(netlink, reply, sizeof reply, 0);
    } while (n < 0 && errno == EINTR);
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr)))) return {};
    if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        return {error->error == -ENOENT ? Diag::NOT_FOUND : Diag::NO_ANSWER};
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg)))) {
        return {};
    }
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // With no connection of that id the kernel may answer with a listener on the port; a
    // dual-stack socket is told in its own family, whichever was asked.
    if (found->id.idiag_dport != remote.sin_port ||
        !same_address(found->idiag_family, found->id.idiag_dst, remote.sin_addr.s_addr)) {
        return {Diag::NOT_FOUND};
    }
    return {Diag::FOUND, found->idiag_uid, found->idiag_inode};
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

DiagUid peer_uid_by_diag(int fd) {
    const auto ends = ends_of(fd);
    if (!ends) return {true, std::nullopt};
    const UniqueFd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!netlink || ::setsockopt(netlink.get(), SOL_SOCKET, SO_RCVTIMEO, &DIAG_ANSWER_WAIT,
                                 sizeof DIAG_ANSWER_WAIT) != 0) {
        return {};
    }
    const DiagAnswer theirs = diag_lookup(netlink.get(), ends->peer, ends->own);
    switch (theirs.what) {
        case Diag::FOUND:
            // As in the tables: a socket its program has closed has no inode and root as
            // its owner.
            if (theirs.inode == 0) return {true, std::nullopt};
            return {true, theirs.uid};
        case Diag::NOT_FOUND:
            // Their socket is gone, unless this kernel looks up no socket at all: our own
            // end, which surely exists, tells which.
            if (diag_lookup(netlink.get(), ends->own, ends->peer).what == Diag::FOUND) {
                return {true, std::nullopt};
            }
            return {};
        case Diag::NO_ANSWER:
            break;
    }
    return {};
}

PeerUid peer_uid_by_tables(int fd) {
    const auto ends = ends_of(fd);
    if (!ends) return std::nullopt;
    // Our own network namespace's tables, which hold both ends of a loopback connection;
    // not a head-unit file, so not under the host root.
    if (auto uid = uid_in_tcp_table(read_table("/proc/self/net/tcp"), table_v4(ends->peer),
                                    table_v4(ends->own))) {
        return uid;
    }
    return uid_in_tcp_table(read_table("/proc/self/net/tcp6"), table_v4_mapped(ends->peer),
                            table_v4_mapped(ends->own));
}

PeerUid peer_uid(int fd) {
    const DiagUid asked = peer_uid_by_diag(fd);
    return asked.answered ? asked.uid : peer_uid_by_tables(fd);
}

std::string uid_text(const PeerUid& uid) {
    return uid ? str_cat("uid ", *uid) : std::string("uid ?");
}

}  // namespace kelpd::core
