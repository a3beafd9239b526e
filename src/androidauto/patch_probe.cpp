#include "androidauto/patch_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/error.h"
#include "core/host_paths.h"
#include "core/settings.h"
#include "core/strcat.h"
#include "core/unique_fd.h"

namespace kelpd::androidauto {

namespace {

// Reads exactly `size` bytes at `offset`; a file too short is a failure of no system call.
// 64-bit offsets, so a 32-bit build reaches every offset the setting can hold.
std::expected<void, core::Error> read_exact_at(int fd, unsigned char* out, std::size_t size,
                                               off64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread64(fd, out, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(core::Error::of_system(errno));
        if (n == 0) return std::unexpected(core::Error{"the file ends before the marker"});
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return {};
}

// The marker path is a setting kept out of sight: the text names no path.
std::expected<bool, core::Error> unknown_or_false(const core::Error& e) {
    if (!core::local_resource_failure(e.code)) return false;
    return std::unexpected(
        core::Error{core::str_cat("cannot read Android Auto's patch marker: ", e.text), e.code});
}

}  // namespace

std::expected<bool, core::Error> probe_aa_patched() {
    const core::PatchMarker marker = core::patch_marker();
    core::UniqueFd fd(::open(core::host_path(marker.path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return unknown_or_false(core::Error::of_system(errno));
    unsigned char word[4];
    if (auto read = read_exact_at(fd.get(), word, sizeof word, off64_t{marker.offset}); !read) {
        return unknown_or_false(read.error());
    }
    const std::uint32_t value = std::uint32_t{word[0]} | std::uint32_t{word[1]} << 8 |
                                std::uint32_t{word[2]} << 16 | std::uint32_t{word[3]} << 24;
    return value == marker.value;
}

bool aa_patched() { return probe_aa_patched().value_or(false); }

}  // namespace kelpd::androidauto
