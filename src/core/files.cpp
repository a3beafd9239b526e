#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/state_file.h"
#include "core/text.h"
#include "core/work_dir.h"

namespace kelpd::core {

std::optional<std::string> read_file(const std::string& path, std::size_t max_bytes) {
    auto content = read_state_file(path, max_bytes);
    if (!content) return std::nullopt;
    return std::move(*content);
}

std::optional<std::string> read_trimmed(const std::string& path, std::size_t max_bytes) {
    auto content = read_file(path, max_bytes);
    if (!content || !valid_utf8(*content)) return std::nullopt;
    return std::string(trim(*content));
}

bool file_exists(const std::string& path) {
    const FolderPath at = locate(path);
    struct stat st {};
    return ::fstatat(at.dir, at.rest.c_str(), &st, 0) == 0;
}

bool remove_file(const std::string& path) {
    const FolderPath at = locate(path);
    return ::unlinkat(at.dir, at.rest.c_str(), 0) == 0 || errno == ENOENT;
}

}  // namespace kelpd::core
