// The phones of the re-handshake benchmark, one after another: each connects to
// 127.0.0.1:PORT, reads the first frame (the VersionRequest), sends ANSWER (its version
// and the question for the network, in one write) and reads until it has frames of both
// ids FIRST_ID and SECOND_ID, then hangs up. Prints each phone's time from connect
// to the last of them, in nanoseconds, one a line. Plain socket calls, so that the client costs
// little beside the peer it measures.
//
//   rehandshake_client PORT PHONES ANSWER_HEX FIRST_ID SECOND_ID
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string from_hex(const char* hex) {
    std::string out;
    for (const char* p = hex; p[0] && p[1]; p += 2) {
        const char pair[3] = {p[0], p[1], 0};
        out.push_back(static_cast<char>(std::strtoul(pair, nullptr, 16)));
    }
    return out;
}

long long now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

bool read_exact(int fd, unsigned char* buf, std::size_t n) {
    for (std::size_t got = 0; got < n;) {
        const ssize_t r = ::recv(fd, buf + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// The id of the next frame, its payload read and dropped; -1 once the stream ends.
int next_frame(int fd) {
    unsigned char header[4];
    if (!read_exact(fd, header, sizeof header)) return -1;
    std::vector<unsigned char> payload((header[0] << 8) | header[1]);
    if (!read_exact(fd, payload.data(), payload.size())) return -1;
    return (header[2] << 8) | header[3];
}

// Nanoseconds of one phone's exchange, or -1 when the peer broke it off.
long long one_phone(const sockaddr_in& peer, const std::string& answer, int first, int second) {
    const long long start = now_ns();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    long long took = -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
        next_frame(fd) >= 0 &&
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(answer.size())) {
        bool got_first = false, got_second = false;
        while (!(got_first && got_second)) {
            const int id = next_frame(fd);
            if (id < 0) break;
            got_first = got_first || id == first;
            got_second = got_second || id == second;
        }
        if (got_first && got_second) took = now_ns() - start;
    }
    ::close(fd);
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs("usage: rehandshake_client PORT PHONES ANSWER_HEX FIRST_ID SECOND_ID\n", stderr);
        return 2;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int phones = std::atoi(argv[2]);
    const std::string answer = from_hex(argv[3]);
    const int first = std::atoi(argv[4]), second = std::atoi(argv[5]);
    std::vector<long long> times;
    for (int i = 0; i < phones; ++i) {
        const long long ns = one_phone(peer, answer, first, second);
        if (ns < 0) {
            std::fprintf(stderr, "phone %d: the peer broke the exchange off\n", i);
            return 1;
        }
        times.push_back(ns);
    }
    for (long long ns : times) std::printf("%lld\n", ns);
    return 0;
}
