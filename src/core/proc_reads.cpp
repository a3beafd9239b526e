#include "core/proc_reads.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/unique_fd.h"

namespace kelpd::core {

namespace {

constexpr std::size_t WHOLE_FILE_START = 4096;

// Appends what `fd` yields to `buf` until `buf` holds `limit` bytes or the file ends.
// The storage is never zero-filled, so a reused buffer costs nothing but the reads.
bool read_more(int fd, std::string& buf, std::size_t limit, bool& at_end) {
    bool ok = true;
    std::size_t used = buf.size();
    buf.resize_and_overwrite(limit, [&](char* data, std::size_t size) {
        while (used < size) {
            const ssize_t n = ::read(fd, data + used, size - used);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                at_end = true;
                break;
            }
            used += static_cast<std::size_t>(n);
        }
        return used;
    });
    return ok;
}

// The file's first `limit` bytes in `buf`, its storage grown as the file proves longer,
// so that a large bound costs nothing for a short file.
bool read_up_to(int fd, std::size_t limit, std::string& buf) {
    buf.clear();
    bool at_end = false;
    for (std::size_t step = std::min(limit, std::max(buf.capacity(), WHOLE_FILE_START));;
         step = std::min(limit, step * 2)) {
        if (!read_more(fd, buf, step, at_end)) return false;
        if (at_end || step == limit) return true;
    }
}

}  // namespace

bool read_whole_at(int dir_fd, const char* path, std::string& buf) {
    return read_head_at(dir_fd, path, std::numeric_limits<std::size_t>::max(), buf);
}

bool read_head_at(int dir_fd, const char* path, std::size_t limit, std::string& buf) {
    const UniqueFd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    return read_up_to(fd.get(), limit, buf);
}

}  // namespace kelpd::core
