#include "net/bounded_read.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kelpd::net {

std::string read_up_to(int fd, std::size_t max_bytes) {
    std::string out;
    char buf[4096];
    while (out.size() < max_bytes) {
        // Never asks for more than the room left: with a bound of 5000, a full first block leaves
        // 904.
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, max_bytes - out.size()));
        // A signal cut the call short before any data came, so it is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace kelpd::net
