// Yardsticks for kelpd's re-handshake: a loopback peer that plays kelpd's part of the
// exchange with fixed frames, the first on connect and the others once the phone's answer
// has arrived.
//
//   rehandshake_floor minimal  ANSWER_BYTES FIRST_HEX REST_HEX...
//   rehandshake_floor required ANSWER_BYTES FIRST_HEX REST_HEX...
//
// minimal serves each phone on the accepting thread with plain socket calls. required adds
// the work that every session must do: its own thread, a frame reader thread and its queue,
// the event log's lines (each opened, written and closed), the USB and TCP-table probes and
// the hotspot's key file (KELPD_ROOT names the head unit). Prints the port, then serves
// until killed.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "androidauto/tcp_probe.h"
#include "androidauto/usb_probe.h"
#include "core/event_log.h"
#include "core/socket.h"
#include "core/strcat.h"
#include "core/thread.h"
#include "hotspot/credentials.h"
#include "setup/frame_reader.h"

namespace kelpd {
namespace {

struct Script {
    std::size_t answer_bytes;
    std::string first;
    std::vector<std::string> rest;
};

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

void serve_minimal(const Script& script, UniqueFd conn) {
    no_delay(conn.get());
    send_all(conn.get(), script.first);
    char buf[4096];
    for (std::size_t got = 0; got < script.answer_bytes;) {
        const ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
    }
    for (const std::string& frame : script.rest) send_all(conn.get(), frame);
    while (::recv(conn.get(), buf, sizeof buf, 0) > 0) {
    }
}

// kelpd's log lines of one re-handshake, in number and about in length.
void serve_required(const Script& script, UniqueFd conn) {
    no_delay(conn.get());
    log_event("session start from shim 127.0.0.1:40000");
    UniqueFd writer(::fcntl(conn.get(), F_DUPFD_CLOEXEC, 0));
    UniqueFd closer(::fcntl(conn.get(), F_DUPFD_CLOEXEC, 0));
    auto queue = spawn_frame_reader(std::move(conn));
    if (!queue) return;
    if (!aa_wired() && aa_connected()) {
        log_event(
            "Android Auto TCP 5288 already ESTABLISHED; re-handshaking without touching "
            "Wi-Fi (127.0.0.1:40000)");
    }
    send_all(writer.get(), script.first);
    log_event("-> VersionRequest (4) 99 bytes");
    while (auto frame = recv_frame(*queue)) {
        if (frame->id != 5) continue;  // until the VersionResponse; the InfoRequest follows
        log_event("<- VersionResponse 1.7 status=0 phone=\u20260001");
        break;
    }
    const auto credentials = load_credentials();
    const std::size_t ssid_size = credentials ? credentials->ssid.size() : 0;
    for (const std::string& frame : script.rest) {
        send_all(writer.get(), frame);
        log_event(cat("-> frame ", frame.size() - 4, " bytes ", ssid_size));
    }
    while (recv_frame(*queue)) {
    }
    log_event("session end (127.0.0.1:40000)");
    ::shutdown(closer.get(), SHUT_RDWR);
    aa_connected();
}

int run(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: rehandshake_floor minimal|required ANSWER_BYTES FIRST_HEX REST_HEX...\n",
                   stderr);
        return 2;
    }
    const bool required = std::string_view(argv[1]) == "required";
    auto script = std::make_shared<Script>();
    script->answer_bytes = std::strtoul(argv[2], nullptr, 10);
    script->first = from_hex(argv[3]);
    for (int i = 4; i < argc; ++i) script->rest.push_back(from_hex(argv[i]));
    auto listener = listen_tcp("127.0.0.1:0", 128);
    if (!listener) return 1;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(listener->get(), reinterpret_cast<sockaddr*>(&addr), &len);
    std::printf("%u\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    while (true) {
        auto conn = accept_tcp(listener->get());
        if (!conn) continue;
        if (!required) {
            serve_minimal(*script, std::move(*conn));
            continue;
        }
        auto box = std::make_shared<UniqueFd>(std::move(*conn));
        start_thread(
            "session", [script, box] { serve_required(*script, std::move(*box)); },
            PHONE_THREAD_STACK_BYTES);
    }
}

}  // namespace
}  // namespace kelpd

int main(int argc, char** argv) { return kelpd::run(argc, argv); }
