// Reads of small kernel files into caller-owned buffers, so probes that are polled
// every few hundred milliseconds do not allocate on each call.
#pragma once

#include <dirent.h>

#include <memory>
#include <string>
#include <string_view>

namespace kelpd {

// The whole file in `buf`, reusing its storage (reserve what a typical file needs, so
// that one read takes it all). False when it cannot be read.
bool read_whole_into(const std::string& path, std::string& buf);

// The first `limit` bytes of the file (fewer when it is shorter) in `buf`. False when it
// cannot be read.
bool read_head_into(const std::string& path, std::size_t limit, std::string& buf);

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Calls `stop(name)` for each entry of the directory in listing order, "." and ".."
// left out, until it returns true. False when the directory cannot be listed or no
// entry stopped the walk.
template <class Stop>
bool any_dir_entry(const std::string& path, Stop&& stop) {
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (stop(name)) return true;
    }
    return false;
}

}  // namespace kelpd
