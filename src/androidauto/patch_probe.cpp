#include "androidauto/patch_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/host_paths.h"
#include "core/settings.h"
#include "core/unique_fd.h"

namespace kelpd {

namespace {

// Reads exactly `size` bytes at `offset`; false on any shortfall.
// 64-bit offsets, so a 32-bit build reaches every offset the setting can hold.
bool read_exact_at(int fd, unsigned char* out, std::size_t size, off64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread64(fd, out, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

}  // namespace

bool aa_patched() {
    const PatchMarker marker = patch_marker();
    UniqueFd fd(::open(host_path(marker.path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    unsigned char word[4];
    if (!read_exact_at(fd.get(), word, sizeof word, off64_t{marker.offset})) {
        return false;
    }
    const std::uint32_t value = std::uint32_t{word[0]} | std::uint32_t{word[1]} << 8 |
                                std::uint32_t{word[2]} << 16 | std::uint32_t{word[3]} << 24;
    return value == marker.value;
}

}  // namespace kelpd
