// Tests only: whether a child of this process has ended and not been waited for.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kelpd::testkit {

inline bool has_zombie_child() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;) {
            std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
            std::string pid, comm, state;
            stat >> pid >> comm >> state;
            if (state == "Z") return true;
        }
    }
    return false;
}

}  // namespace kelpd::testkit
