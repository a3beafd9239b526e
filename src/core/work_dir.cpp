#include "core/work_dir.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/constants.h"
#include "core/host_paths.h"

namespace kelpd {

void make_work_dir() {
    const std::string path = host_path(WORK_DIR);
    // Every command makes it: one call where it is there already, as it nearly always is.
    if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return;
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0777);
        if (slash == std::string::npos) return;
    }
}

bool in_work_dir(const std::string& path) {
    const std::string folder = host_path(WORK_DIR);
    return path.size() > folder.size() + 1 && path.starts_with(folder) &&
           path[folder.size()] == '/' && path.find('/', folder.size() + 1) == std::string::npos;
}

}  // namespace kelpd
