/*
 * Loads a folder into a PatchSet keyed by file name, giving up at the first entry that is not a
 * regular file. Sizes and contents are not judged here.
 */
#include "store/patch_dir.h"

#include <filesystem>
#include <fstream>

#include "core/escape.h"
#include "core/strcat.h"

namespace kelpd::store {

namespace fs = std::filesystem;

Result<upgrade::PatchSet> read_patch_dir(const std::string& dir) {
    std::error_code ec;
    fs::directory_iterator entries(dir, ec);
    if (ec) return std::unexpected(core::str_cat("cannot read ", dir, ": ", ec.message()));
    upgrade::PatchSet set;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file(ec)) {
            return std::unexpected(
                core::str_cat(dir, "/", core::escaped(name), " is not a regular file"));
        }
        std::ifstream in(entry.path(), std::ios::binary);
        // One byte more than the bound, so an oversized file arrives as PATCH_MAX_BYTES + 1 bytes
        // and can be told from one exactly at it.
        std::string text(upgrade::PATCH_MAX_BYTES + 1, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // Reaching the end early sets failbit and eofbit, which is normal for a shorter file.
        if (in.bad())
            return std::unexpected(core::str_cat("cannot read ", dir, "/", core::escaped(name)));
        text.resize(static_cast<std::size_t>(in.gcount()));
        set.emplace(name, std::move(text));
    }
    return set;
}

}  // namespace kelpd::store
