#include "upgrade/patch_state.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/escape.h"
#include "core/files.h"
#include "core/host_paths.h"
#include "core/state_file.h"
#include "core/strcat.h"
#include "core/text.h"

namespace kelpd::upgrade {

namespace {

bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A link or special file planted under our name asks for a run; the run's first write
// takes the name back (the link itself goes, never what it points to).
void replace_unreadable(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        core::remove_file(path);
    }
}

}  // namespace

bool upgrade_wanted() {
    const auto content =
        core::read_state_file(core::work_path(PATCH_STATE_FILE), core::STATE_FILE_MAX_BYTES);
    if (!content) return content.error().code != ENOENT;  // refused, or there but unreadable
    return !core::valid_utf8(*content) || core::trim(*content) != "done";
}

std::string stored_state(std::string_view text) {
    std::string stored = core::loggable(text);
    if (stored.size() <= PATCH_STATE_MAX_TEXT) return stored;
    std::size_t end = PATCH_STATE_MAX_TEXT - PATCH_STATE_CUT_MARKER.size();
    while (end > 0 && utf8_continuation(stored[end])) --end;
    stored.resize(end);
    stored += PATCH_STATE_CUT_MARKER;
    return stored;
}

void set_patch_state(std::string_view text, core::Flush flush) {
    const std::string path = core::work_path(PATCH_STATE_FILE);
    replace_unreadable(path);
    core::write_state_file(path, core::str_cat(stored_state(text), '\n'),
                           {.mode = 0644, .mode_rule = core::FileMode::EXACT, .flush = flush});
}

}  // namespace kelpd::upgrade
