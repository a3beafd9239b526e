// Reads of small kernel files and directories into caller-owned buffers, so that probes
// polled every few hundred milliseconds do not allocate or resolve long paths per call.
#pragma once

#include <dirent.h>
#include <fcntl.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace kelpd::core {

// The whole file in `buf`, reusing its storage (reserve what a typical file needs, so
// that one read takes it all). `path` is relative to the open directory `dir_fd`, or
// absolute with AT_FDCWD. False when it cannot be read.
bool read_whole_at(int dir_fd, const char* path, std::string& buf);

// As read_whole_at, but only the first `limit` bytes (fewer when the file is shorter).
bool read_head_at(int dir_fd, const char* path, std::size_t limit, std::string& buf);

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Calls `stop(dir_fd, name)`, or `stop(dir_fd, name, inode)` where it takes three
// arguments, for each entry of the directory in listing order, "." and ".." left out,
// until it returns true. False when the directory cannot be listed or no entry stopped
// the walk.
template <class Stop>
bool any_dir_entry(const std::string& path, Stop&& stop) {
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if constexpr (std::is_invocable_v<Stop&, int, std::string_view, ino_t>) {
            if (stop(::dirfd(dir.get()), name, entry->d_ino)) return true;
        } else {
            if (stop(::dirfd(dir.get()), name)) return true;
        }
    }
    return false;
}

}  // namespace kelpd::core
