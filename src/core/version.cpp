#include "core/version.h"

#include <cstring>

namespace kelpd::core {

namespace {

// Referenced by program_version(), so that no linker drops it.
constexpr char VERSION_MARKER[VERSION_MARKER_SIZE] = "KELPD-VERSION=" KELPD_VERSION;
static_assert(std::string_view(VERSION_MARKER).starts_with(VERSION_MARKER_PREFIX));

}  // namespace

std::string_view program_version() {
    const char* marker = VERSION_MARKER;
    // The compiler must not read the version from its initializer: the file's bytes count.
    asm volatile("" : "+r"(marker));
    const char* version = marker + VERSION_MARKER_PREFIX.size();
    return {version, ::strnlen(version, VERSION_MARKER_SIZE - VERSION_MARKER_PREFIX.size())};
}

}  // namespace kelpd::core
