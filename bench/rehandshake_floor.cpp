// Yardsticks for kelpd's re-handshake: a loopback peer that plays kelpd's part of the
// exchange with fixed frames, the first on connect and the others once the phone's answer
// has arrived.
//
//   rehandshake_floor minimal|required ANSWER_BYTES VERSION_REQUEST_HEX START_REQUEST_HEX
//                     INFO_RESPONSE_HEX
//
// minimal serves each phone on the accepting thread with plain socket calls: the first
// frame, ANSWER_BYTES read, the other two. required learns on the accepting thread whose
// program connected (one socket diagnostics request, plain calls) and does the work that
// every session must do (serve_required), on the head unit that KELPD_ROOT names, its log
// lines going to the event log and to standard error as kelpd's do. Prints the port, then
// serves until killed.
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "androidauto/tcp_probe.h"
#include "androidauto/usb_probe.h"
#include "core/clock.h"
#include "core/event_log.h"
#include "core/socket.h"
#include "core/strcat.h"
#include "core/thread.h"
#include "hotspot/credentials.h"
#include "setup/channel_registry.h"
#include "setup/frame_reader.h"
#include "setup/frame_writer.h"
#include "setup/setup_state.h"

namespace kelpd {
namespace {

struct Script {
    std::size_t answer_bytes;
    std::string first;  // the VersionRequest
    std::string start;  // the StartRequest
    std::string info;   // the InfoResponse
};

constexpr std::uint16_t VERSION_RESPONSE = 5;
constexpr std::uint16_t INFO_REQUEST = 2;

std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void no_delay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void serve_minimal(const Script& script, core::UniqueFd conn) {
    no_delay(conn.get());
    send_all(conn.get(), script.first);
    char buf[4096];
    for (std::size_t got = 0; got < script.answer_bytes;) {
        const ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
    }
    send_all(conn.get(), script.start);
    send_all(conn.get(), script.info);
    while (::recv(conn.get(), buf, sizeof buf, 0) > 0) {
    }
}

// "uid N" of the program at the far end of `conn`, asked of the kernel by the socket's
// exact id, or "uid ?".
std::string owner_of(int conn) {
    sockaddr_in far{};
    sockaddr_in near{};
    socklen_t far_len = sizeof far;
    socklen_t near_len = sizeof near;
    ::getpeername(conn, reinterpret_cast<sockaddr*>(&far), &far_len);
    ::getsockname(conn, reinterpret_cast<sockaddr*>(&near), &near_len);
    const inet_diag_sockid id = {far.sin_port,
                                 near.sin_port,
                                 {far.sin_addr.s_addr},
                                 {near.sin_addr.s_addr},
                                 0,
                                 {INET_DIAG_NOCOOKIE, INET_DIAG_NOCOOKIE}};
    const struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } ask = {{sizeof ask, SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST, 0, 0},
             {AF_INET, IPPROTO_TCP, 0, 0, ~0u, id}};
    const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    alignas(nlmsghdr) char answer[512];
    const ssize_t n =
        ::send(nl, &ask, sizeof ask, 0) == sizeof ask ? ::recv(nl, answer, sizeof answer, 0) : -1;
    ::close(nl);
    const auto* head = reinterpret_cast<const nlmsghdr*>(answer);
    if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) ||
        head->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
        return "uid ?";
    }
    const auto* info = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
    return info->idiag_inode == 0 ? "uid ?" : core::str_cat("uid ", info->idiag_uid);
}

// What every re-handshake must do besides the frames: its own thread, a frame reader
// thread and its queue, the registry's duplicate of the channel, the USB and TCP-table
// probes, the key file, and kelpd's nine log lines, word for word.
void serve_required(const Script& script, setup::SetupState& registry, core::UniqueFd conn,
                    const std::string& owner) {
    no_delay(conn.get());
    const std::string peer = "127.0.0.1:40000";
    core::log_event(core::str_cat("session start from shim ", peer));
    core::log_event(core::str_cat("phone connection ", peer, " from ", owner));
    core::UniqueFd writer(::fcntl(conn.get(), F_DUPFD_CLOEXEC, 0));
    core::UniqueFd closer(::fcntl(conn.get(), F_DUPFD_CLOEXEC, 0));
    const std::uint64_t number = registry.next_channel_id++;
    setup::register_channel(registry, number,
                            core::UniqueFd(::fcntl(conn.get(), F_DUPFD_CLOEXEC, 0)),
                            core::mono_now());
    auto queue = setup::spawn_frame_reader(std::move(conn));
    if (!queue) return;
    if (!androidauto::aa_wired() && androidauto::aa_connected()) {
        core::log_event(
            core::str_cat("Android Auto TCP 5288 already ESTABLISHED; re-handshaking without "
                          "touching Wi-Fi (",
                          peer, ")"));
    }
    send_all(writer.get(), script.first);
    core::log_event(core::str_cat("-> VersionRequest (4) ",
                                  script.first.size() - setup::FRAME_HEADER_BYTES, " bytes"));
    const auto next = [&queue](std::uint16_t id) {
        while (auto frame = setup::recv_frame(*queue)) {
            if (frame->id == id) return true;
        }
        return false;
    };
    if (!next(VERSION_RESPONSE)) return;
    core::log_event("<- VersionResponse 1.7 status=Some(0) phone=\u20260001");
    const auto credentials = hotspot::load_credentials();
    if (!credentials) return;
    send_all(writer.get(), script.start);
    core::log_event(core::str_cat("-> StartRequest (1) ",
                                  script.start.size() - setup::FRAME_HEADER_BYTES, " bytes"));
    if (!next(INFO_REQUEST)) return;
    core::log_event("<- InfoRequest");
    send_all(writer.get(), script.info);
    core::log_event(core::str_cat("-> InfoResponse (3) ",
                                  script.info.size() - setup::FRAME_HEADER_BYTES, " bytes"));
    while (setup::recv_frame(*queue)) {
    }
    core::log_event(core::str_cat("session end (", peer, ")"));
    setup::unregister_channel(registry, number);
    ::shutdown(closer.get(), SHUT_RDWR);
}

int run(int argc, char** argv) {
    if (argc != 6) {
        std::fputs(
            "usage: rehandshake_floor minimal|required ANSWER_BYTES VERSION_REQUEST_HEX "
            "START_REQUEST_HEX INFO_RESPONSE_HEX\n",
            stderr);
        return 2;
    }
    const bool required = std::string_view(argv[1]) == "required";
    auto script =
        std::make_shared<Script>(Script{std::strtoul(argv[2], nullptr, 10), from_hex(argv[3]),
                                        from_hex(argv[4]), from_hex(argv[5])});
    auto listener = core::listen_tcp("127.0.0.1:0", 128);
    if (!listener) return 1;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(listener->get(), reinterpret_cast<sockaddr*>(&addr), &len);
    std::printf("%u\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    // Lives as long as the process; the session threads use it.
    static setup::SetupState registry;
    while (true) {
        auto conn = core::accept_tcp(listener->get());
        if (!conn) continue;
        if (!required) {
            serve_minimal(*script, std::move(*conn));
            continue;
        }
        std::string owner = owner_of(conn->get());
        auto box = std::make_shared<core::UniqueFd>(std::move(*conn));
        core::start_thread(
            "session",
            [script, box, owner] { serve_required(*script, registry, std::move(*box), owner); },
            core::PHONE_THREAD_STACK_BYTES);
    }
}

}  // namespace
}  // namespace kelpd

int main(int argc, char** argv) { return kelpd::run(argc, argv); }
