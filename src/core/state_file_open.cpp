#include "core/state_file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/strcat.h"
#include "core/work_dir.h"

namespace kelpd::core {

namespace {

std::expected<UniqueFd, Error> open_checked(int dir_fd, const char* path, int flags, unsigned mode,
                                            bool ours_only) {
    const bool truncate = (flags & O_TRUNC) != 0;
    UniqueFd fd(
        ::openat(dir_fd, path, (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!fd) {
        const int err = errno;
        if (err == ELOOP) return std::unexpected(state_file_refusal("a symbolic link"));
        // A FIFO opened for writing without a reader. (A folder gives EISDIR, an error
        // like any other: nothing is written through it.)
        if (err == ENXIO) return std::unexpected(state_file_refusal("not a regular file"));
        return std::unexpected(Error::of_system(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(Error::of_system(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(state_file_refusal("not a regular file"));
    if (ours_only && !trusted_owner(st.st_uid)) {
        return std::unexpected(state_file_refusal(str_cat("owned by uid ", st.st_uid)));
    }
    if (truncate && ::ftruncate(fd.get(), 0) != 0) return std::unexpected(Error::of_system(errno));
    return fd;
}

}  // namespace

Error work_dir_refused() { return {work_dir_refusal(), EACCES}; }

std::expected<UniqueFd, Error> open_state_file(const std::string& path, int flags, unsigned mode) {
    const FolderPath at = locate(path);
    if (at.refused()) return std::unexpected(work_dir_refused());
    // Only we write in our folder: a file of another user there is none of ours.
    return open_checked(at.dir, at.rest.c_str(), flags, mode, at.dir != AT_FDCWD);
}

std::expected<UniqueFd, Error> open_state_file_at(int dir_fd, const char* path, int flags,
                                                  unsigned mode) {
    return open_checked(dir_fd, path, flags, mode, false);
}

std::expected<std::string, Error> read_state_fd(int fd, std::size_t max_bytes) {
    std::string out;
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(Error::of_system(errno));
        if (n == 0) return out;
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
            return std::unexpected(
                state_file_refusal(str_cat("larger than ", max_bytes, " bytes")));
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace kelpd::core
