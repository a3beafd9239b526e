#include "core/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "core/refusal_log.h"
#include "core/strcat.h"
#include "core/work_dir.h"

namespace kelpd::core {

namespace {

// The permission bits of the regular file at `path`, or nothing when there is none. lstat,
// not open: opening a FIFO or a device can have effects of its own.
std::expected<std::optional<mode_t>, Error> replaced_mode(const std::string& path) {
    const FolderPath at = locate(path);
    if (at.refused()) return std::nullopt;  // the new file's creation tells why
    struct stat st {};
    if (::fstatat(at.dir, at.rest.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(Error::of_system(errno));
    }
    if (S_ISLNK(st.st_mode)) return std::unexpected(state_file_refusal("a symbolic link"));
    if (S_ISDIR(st.st_mode)) return std::unexpected(Error::of_system(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(state_file_refusal("not a regular file"));
    return st.st_mode & 07777;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Threads of one process never pick the same name; the pid keeps processes apart.
std::atomic<std::uint32_t> temp_sequence{0};

struct TempFile {
    UniqueFd fd;
    std::string path;
};

// A new file beside `path`, never one that exists: a name left by a process of an earlier
// boot with our pid, or planted there, is passed over.
std::expected<TempFile, Error> create_beside(const std::string& path, mode_t mode) {
    const std::string base = path.substr(path.rfind('/') + 1);  // npos + 1: the whole path
    constexpr int ATTEMPTS = 16;
    for (int i = 0; i < ATTEMPTS; ++i) {
        std::string name =
            str_cat(folder_of(path), "/.", base, '.', ::getpid(), '.', temp_sequence++, ".tmp");
        const FolderPath at = locate(name);
        if (at.refused()) return std::unexpected(work_dir_refused());
        UniqueFd fd(::openat(at.dir, at.rest.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd) return TempFile{std::move(fd), std::move(name)};
        if (errno != EEXIST) return std::unexpected(Error::of_system(errno));
    }
    return std::unexpected(Error::of_system(EEXIST));
}

std::expected<void, Error> write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(Error::of_system(errno));
        if (n == 0) return std::unexpected(Error::of_system(EIO));
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Makes the rename itself survive a power cut; the old file is whole anyway if it does not.
void sync_folder(const std::string& folder) {
    const FolderPath at = locate(folder);
    UniqueFd dir(::openat(at.dir, at.rest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

std::expected<void, Error> fill_and_rename(TempFile& temp, const std::string& path,
                                           std::string_view content,
                                           std::optional<mode_t> final_mode,
                                           std::optional<FileOwner> owner, Flush flush) {
    // Owner and mode are set while the file is still empty: its content is never readable
    // by more than it ends with. The owner first, as a change of owner may clear mode bits.
    if (owner && ::fchown(temp.fd.get(), owner->uid, owner->gid) != 0) {
        // Left as created, as a failed chown of the shell's was.
    }
    if (final_mode && ::fchmod(temp.fd.get(), *final_mode) != 0) {
        return std::unexpected(Error::of_system(errno));
    }
    if (auto w = write_all(temp.fd.get(), content); !w) return w;
    const bool flush_content = flush == Flush::TO_DISK || flush == Flush::CONTENT;
    if (flush_content && ::fsync(temp.fd.get()) != 0) {
        return std::unexpected(Error::of_system(errno));
    }
    // A link or FIFO planted since the check is replaced itself, never followed.
    const FolderPath from = locate(temp.path);
    const FolderPath to = locate(path);
    if (::renameat(from.dir, from.rest.c_str(), to.dir, to.rest.c_str()) != 0) {
        return std::unexpected(Error::of_system(errno));
    }
    return {};
}

std::expected<void, Error> replace_whole(const std::string& path, std::string_view content,
                                         const FileWrite& how) {
    auto replaced = replaced_mode(path);
    if (!replaced) return std::unexpected(replaced.error());
    std::optional<mode_t> final_mode = *replaced;
    if (how.mode_rule == FileMode::EXACT) final_mode = how.mode;
    // Never created broader than the file it replaces.
    const mode_t create_mode = final_mode ? (how.mode & *final_mode) : how.mode;
    auto temp = create_beside(path, create_mode);
    // Deleted while we run: without it no phone could be served.
    if (!temp && (temp.error().code == ENOENT || work_dir_fd() < 0) && in_work_dir(path) &&
        remake_work_dir()) {
        temp = create_beside(path, create_mode);
    }
    if (!temp) return std::unexpected(temp.error());
    auto done = fill_and_rename(*temp, path, content, final_mode, how.owner, how.flush);
    if (!done) {
        const FolderPath at = locate(temp->path);
        ::unlinkat(at.dir, at.rest.c_str(), 0);
        return done;
    }
    if (how.flush == Flush::TO_DISK || how.flush == Flush::NAME) sync_folder(folder_of(path));
    return {};
}

}  // namespace

std::expected<std::string, Error> read_state_file(const std::string& path, std::size_t max_bytes) {
    auto fd = open_state_file(path, O_RDONLY);
    auto content = fd ? read_state_fd(fd->get(), max_bytes)
                      : std::expected<std::string, Error>(std::unexpected(fd.error()));
    if (content) forget_refusal(path);
    if (!content) log_if_refused(path, content.error());
    return content;
}

std::expected<void, Error> write_state_file(const std::string& path, std::string_view content,
                                            const FileWrite& how) {
    auto written = replace_whole(path, content, how);
    if (written) forget_refusal(path);
    if (!written) log_if_refused(path, written.error());
    return written;
}

}  // namespace kelpd::core
