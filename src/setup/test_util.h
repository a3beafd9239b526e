// Helpers for this folder's unit tests: bytes from hex, connected socket pairs, and an
// event log of the test's own.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/host_paths.h"
#include "core/strcat.h"
#include "core/unique_fd.h"

namespace kelpd::testing {

// "0A 0c41" -> the bytes 0A 0C 41; blanks are ignored.
inline std::string hex(std::string_view digits) {
    std::string out;
    int high = -1;
    for (char c : digits) {
        if (c == ' ') continue;
        const int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

// Upper-case hex with a blank between bytes, for readable failure messages.
inline std::string to_hex(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 15]);
    }
    return out;
}

// Two connected stream sockets, close-on-exec.
inline std::pair<UniqueFd, UniqueFd> socket_pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Points KELPD_ROOT at a fresh folder for the test, so log_event writes a log of its own.
class OwnLog {
  public:
    explicit OwnLog(std::string_view name) {
        const char* tmp = std::getenv("KELPD_TEST_TMP");
        root_ = std::filesystem::path(tmp ? tmp : "/tmp") / cat("setup-", ::getpid()) / name;
        std::filesystem::remove_all(root_);
        ::setenv("KELPD_ROOT", root_.c_str(), 1);
        std::filesystem::create_directories(host_path("/data/local/tmp/kelp"));
    }
    ~OwnLog() { ::unsetenv("KELPD_ROOT"); }

    // The messages logged so far, without their timestamps.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        const std::string text = read_file(work_path("kelpd.log"), 4 << 20).value_or("");
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            out.push_back(text.substr(start + STAMP, end - start - STAMP));
            start = end + 1;
        }
        return out;
    }

  private:
    static constexpr std::size_t STAMP = 21;  // "YYYY-MM-DD HH:MM:SSZ "
    std::filesystem::path root_;
};

}  // namespace kelpd::testing
