// Round trip of a PingRequest and its PingResponse over loopback TCP, as a phone sees it:
// the daemon side is the real frame reader thread, its queue and send_frame. A bare TCP
// echo of the same bytes is the baseline that shows what the reader and queue add.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "core/socket.h"
#include "core/strcat.h"
#include "setup/frame_reader.h"
#include "setup/frame_writer.h"
#include "setup/message_ids.h"

using namespace kelpd;

namespace {

template <class E>
core::UniqueFd must(std::expected<core::UniqueFd, E> fd) {
    if (!fd) std::abort();
    return std::move(*fd);
}

struct Loopback {
    core::UniqueFd phone;
    core::UniqueFd daemon;
};

Loopback connect_loopback() {
    core::UniqueFd listener = must(core::listen_tcp("127.0.0.1:0", 1));
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    core::UniqueFd phone =
        must(core::connect_tcp(core::str_cat("127.0.0.1:", ntohs(addr.sin_port))));
    return {std::move(phone), must(core::accept_tcp(listener.get()))};
}

bool read_exact(int fd, std::string& buffer) {
    for (std::size_t got = 0; got < buffer.size();) {
        const ssize_t n = ::recv(fd, buffer.data() + got, buffer.size() - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// The phone's side: one request out, the whole reply in, per iteration.
void ping_loop(benchmark::State& state, int phone) {
    const std::string request =
        setup::encode_frame(setup::PING_REQUEST, std::string(state.range(0), 'p'));
    std::string reply(request.size(), '\0');
    for (auto _ : state) {
        if (!core::send_all(phone, request) || !read_exact(phone, reply)) {
            state.SkipWithError("loopback connection failed");
            break;
        }
    }
}

void BM_ping_round_trip(benchmark::State& state) {
    Loopback link = connect_loopback();
    core::UniqueFd writer(::dup(link.daemon.get()));
    core::UniqueFd closer(::dup(link.daemon.get()));
    auto receiver = setup::spawn_frame_reader(std::move(link.daemon));
    if (!receiver) std::abort();
    std::thread session([&] {
        while (auto frame = setup::recv_frame(*receiver)) {
            if (!setup::send_frame(writer.get(), setup::PING_RESPONSE, frame->payload)) return;
        }
    });
    ping_loop(state, link.phone.get());
    ::shutdown(closer.get(), SHUT_RDWR);
    session.join();
}
BENCHMARK(BM_ping_round_trip)->Arg(0)->Arg(64)->Arg(4096)->UseRealTime();

void BM_bare_tcp_echo(benchmark::State& state) {
    Loopback link = connect_loopback();
    std::thread echo([&link, size = setup::FRAME_HEADER_BYTES + state.range(0)] {
        std::string buffer(size, '\0');
        while (read_exact(link.daemon.get(), buffer) && core::send_all(link.daemon.get(), buffer)) {
        }
    });
    ping_loop(state, link.phone.get());
    ::shutdown(link.phone.get(), SHUT_RDWR);
    echo.join();
}
BENCHMARK(BM_bare_tcp_echo)->Arg(0)->Arg(64)->Arg(4096)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
