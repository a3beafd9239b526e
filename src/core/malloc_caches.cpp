#include "core/malloc_caches.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace kelpd::core {

namespace {

constexpr const char* TUNABLES = "GLIBC_TUNABLES";
constexpr std::string_view NO_CACHES = "glibc.malloc.tcache_count=0";

// The variable as the process was given it: `value`, or none.
void restore(const std::string* value) {
    if (value == nullptr || value->empty()) {
        ::unsetenv(TUNABLES);
    } else {
        ::setenv(TUNABLES, value->c_str(), 1);
    }
}

// A start through /proc/self/exe names the process "exe"; pidof, ps and the unit's
// scripts know it by the name it was started as.
void keep_program_name(const char* argv0) {
    if (argv0 == nullptr) return;
    const std::string_view path(argv0);
    const std::string name(path.substr(path.rfind('/') + 1));
    if (!name.empty()) ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
}

}  // namespace

void restart_without_thread_caches(char** argv) {
    const char* given = std::getenv(TUNABLES);
    const std::string before = given ? given : "";
    if (before.ends_with(NO_CACHES)) {
        // Ours, added before the restart: the allocator has read it.
        std::string kept = before.substr(0, before.size() - NO_CACHES.size());
        if (kept.ends_with(':')) kept.pop_back();
        restore(given ? &kept : nullptr);
        keep_program_name(argv[0]);
        return;
    }
    const std::string tunables =
        before.empty() ? std::string(NO_CACHES) : before + ":" + std::string(NO_CACHES);
    ::setenv(TUNABLES, tunables.c_str(), 1);
    // The running file itself, whatever its name has come to point at since.
    ::execv("/proc/self/exe", argv);
    restore(given ? &before : nullptr);
}

}  // namespace kelpd::core
