#include "androidauto/proc_reads.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/unique_fd.h"

namespace kelpd::androidauto {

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

}  // namespace

bool read_whole_at(int dir_fd, const char* path, std::string& buf) {
    const UniqueFd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    buf.clear();
    bool at_end = false;
    for (std::size_t limit = std::max(buf.capacity(), WHOLE_FILE_START);; limit *= 2) {
        if (!read_more(fd.get(), buf, limit, at_end)) return false;
        if (at_end) return true;
    }
}

bool read_head_at(int dir_fd, const char* path, std::size_t limit, std::string& buf) {
    const UniqueFd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    buf.clear();
    bool at_end = false;
    return read_more(fd.get(), buf, limit, at_end);
}

}  // namespace kelpd::androidauto
