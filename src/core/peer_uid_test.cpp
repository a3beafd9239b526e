/*
 * Checks the uid lookup from two sides. Hand-written table text exercises how the parser matches
 * endpoints and which rows it rejects, with no kernel involved. Real loopback connections then go
 * through socket diagnostics, the TCP tables and the combined call: each is given the accepted end
 * and must name the owner of the client end, then nothing once that client is closed.
 */
#include "core/peer_uid.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/socket.h"
#include "core/strcat.h"

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

constexpr std::string_view HEADER =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";

// The uid is the eighth field of a row but the tenth word of HEADER, because a row joins the two
// queue sizes, and the timer with its time, by colons.
std::string line(std::string_view local, std::string_view remote, std::string_view uid,
                 std::string_view inode = "52113") {
    return std::string("   3: ") + std::string(local) + " " + std::string(remote) +
           " 01 00000000:00000000 00:00000000 00000000  " + std::string(uid) + "        0 " +
           std::string(inode) + " 1 0000000000000000 20 4 30 10 -1\n";
}

struct TableCase {
    const char* name;
    std::string table;
    PeerUid uid;
};

TEST(PeerUid, TheOwnerOfTheLineWithBothEndpoints) {
    // The relay is the peer, at port 0xD4A2 (54434). Both rows hold the same two endpoints in
    // swapped columns, so a match that ignored the columns would stop at the daemon's row and
    // return 0, not 1037.
    const std::string relay = line("0100007F:D4A2", "0100007F:BAF8", "1037");
    const std::string daemon_end = line("0100007F:BAF8", "0100007F:D4A2", "0");
    const TableCase cases[] = {
        {"the peer's line", std::string(HEADER) + daemon_end + relay, 1037},
        {"our own end is not the peer", std::string(HEADER) + daemon_end, std::nullopt},
        {"same local port, another remote",
         std::string(HEADER) + line("0100007F:D4A2", "0100007F:BAF9", "2000"), std::nullopt},
        {"a socket closed already, shown as root's",
         std::string(HEADER) + line("0100007F:D4A2", "0100007F:BAF8", "0", "0"), std::nullopt},
        {"a line cut short", std::string(HEADER) + "   3: 0100007F:D4A2 0100007F:BAF8 01\n",
         std::nullopt},
        {"no number where the owner stands",
         std::string(HEADER) + line("0100007F:D4A2", "0100007F:BAF8", "x1"), std::nullopt},
        {"the header alone", std::string(HEADER) + "0100007F:D4A2 0100007F:BAF8", std::nullopt},
    };
    for (const TableCase& c : cases) {
        EXPECT_EQ(uid_in_tcp_table(c.table, "0100007F:D4A2", "0100007F:BAF8"), c.uid) << c.name;
    }
}

struct Loopback {
    UniqueFd listener;
    UniqueFd client;
    UniqueFd accepted;
};

// A connection to a listener of our own; the client socket is made under `fsuid`, as an
// IPv4 socket or as a dual-stack one (which reaches 127.0.0.1 through its mapped address).
Loopback connect_as(uid_t fsuid, bool dual_stack = false) {
    Loopback l;
    l.listener = std::move(*listen_tcp("127.0.0.1:0"));
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(l.listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = addr.sin_port;
    // With the zeroed bytes before them and the IPv4 address after, these form ::ffff:127.0.0.1.
    mapped.sin6_addr.s6_addr[10] = mapped.sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&mapped.sin6_addr.s6_addr[12], &addr.sin_addr, 4);
    // A socket takes its owner from the thread's filesystem uid at creation, so the switch spans
    // only the socket call and is undone before connecting.
    const uid_t own = ::setfsuid(fsuid);
    l.client = UniqueFd(::socket(dual_stack ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::setfsuid(own);
    const int connected =
        dual_stack ? ::connect(l.client.get(), reinterpret_cast<sockaddr*>(&mapped), sizeof mapped)
                   : ::connect(l.client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    EXPECT_EQ(connected, 0);
    l.accepted = std::move(*accept_tcp(l.listener.get()));
    return l;
}

// A user-mode emulator (the armhf tests' qemu) offers no socket diagnostics at all.
bool socket_diagnostics_offered() {
    const UniqueFd probe(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    // errno is read only when the socket failed. Another error still counts as offered, so the
    // diagnostics test runs and fails instead of being skipped.
    return probe || errno != EPROTONOSUPPORT;
}

struct Lookup {
    const char* name;
    PeerUid (*uid_of)(int fd);
    bool diagnostics_only = false;
};

// The kernel's socket diagnostics, the tables behind them, and the two together.
const Lookup LOOKUPS[] = {
    {"socket diagnostics",
     [](int fd) {
         const DiagUid asked = peer_uid_by_diag(fd);
         // An empty uid alone could mean either that the peer is gone or that the kernel was never
         // able to say; without this check the closed-client case could pass for the wrong reason.
         EXPECT_TRUE(asked.answered) << "the kernel gave no answer";
         return asked.uid;
     },
     true},
    {"TCP tables", peer_uid_by_tables},
    {"either", peer_uid},
};

TEST(PeerUid, AConnectionTellsWhoseProgramMadeIt) {
    for (const Lookup& lookup : LOOKUPS) {
        if (lookup.diagnostics_only && !socket_diagnostics_offered()) continue;
        for (const bool dual_stack : {false, true}) {
            SCOPED_TRACE(str_cat(lookup.name, dual_stack ? ", a dual-stack client" : ""));
            Loopback own = connect_as(::geteuid(), dual_stack);
            EXPECT_EQ(lookup.uid_of(own.accepted.get()), ::geteuid());
            EXPECT_EQ(uid_text(lookup.uid_of(own.accepted.get())),
                      "uid " + std::to_string(::geteuid()));

            // Closed before it was looked at: the kernel no longer knows whose it was.
            own.client.reset();
            EXPECT_EQ(lookup.uid_of(own.accepted.get()), std::nullopt);
            EXPECT_EQ(uid_text(std::nullopt), "uid ?");

            if (::geteuid() != 0) continue;  // a socket of another uid takes root
            // The listener and accepted socket still belong to root here, so an answer of 2000 can
            // only come from the client's end; an equal uid on both ends could not show that.
            Loopback shell_user = connect_as(2000, dual_stack);
            EXPECT_EQ(lookup.uid_of(shell_user.accepted.get()), 2000u);
            shell_user.client.reset();
            EXPECT_EQ(lookup.uid_of(shell_user.accepted.get()), std::nullopt);
        }
    }
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
