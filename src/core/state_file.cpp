#include "core/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/event_log.h"
#include "core/strcat.h"

namespace kelpd {

namespace {

StateFileError system_error(int err) { return {false, err, std::strerror(err)}; }

StateFileError refusal(std::string reason) { return {true, 0, std::move(reason)}; }

}  // namespace

std::expected<UniqueFd, StateFileError> open_state_file(const std::string& path, int flags,
                                                        unsigned mode) {
    const bool truncate = (flags & O_TRUNC) != 0;
    UniqueFd fd(
        ::open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!fd) {
        const int err = errno;
        if (err == ELOOP) return std::unexpected(refusal("a symbolic link"));
        // A FIFO opened for writing without a reader. (A folder gives EISDIR, an error
        // like any other: nothing is written through it.)
        if (err == ENXIO) return std::unexpected(refusal("not a regular file"));
        return std::unexpected(system_error(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(system_error(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(refusal("not a regular file"));
    if (truncate && ::ftruncate(fd.get(), 0) != 0) return std::unexpected(system_error(errno));
    return fd;
}

std::expected<std::string, StateFileError> read_state_fd(int fd, std::size_t max_bytes) {
    std::string out;
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_error(errno));
        if (n == 0) return out;
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
            return std::unexpected(refusal(cat("larger than ", max_bytes, " bytes")));
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

std::expected<void, StateFileError> replace_state_fd(int fd, std::string_view content) {
    if (::ftruncate(fd, 0) != 0) return std::unexpected(system_error(errno));
    off_t at = 0;
    while (!content.empty()) {
        const ssize_t n = ::pwrite(fd, content.data(), content.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_error(errno));
        if (n == 0) return std::unexpected(system_error(EIO));
        content.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    return {};
}

std::expected<std::string, StateFileError> read_state_file(const std::string& path,
                                                           std::size_t max_bytes) {
    auto fd = open_state_file(path, O_RDONLY);
    auto content = fd ? read_state_fd(fd->get(), max_bytes)
                      : std::expected<std::string, StateFileError>(std::unexpected(fd.error()));
    if (!content) log_if_refused(path, content.error());
    return content;
}

std::expected<void, StateFileError> write_state_file(const std::string& path,
                                                     std::string_view content, unsigned mode) {
    auto fd = open_state_file(path, O_WRONLY | O_CREAT, mode);
    auto written = fd ? replace_state_fd(fd->get(), content)
                      : std::expected<void, StateFileError>(std::unexpected(fd.error()));
    if (!written) log_if_refused(path, written.error());
    return written;
}

std::string refusal_message(const std::string& path, const StateFileError& e) {
    return cat(path, " is ", e.reason, "; left alone");
}

void log_if_refused(const std::string& path, const StateFileError& e) {
    if (e.refused) log_event(refusal_message(path, e));
}

}  // namespace kelpd
