// State files in WORK_DIR read and replaced whole, over the checked opening of
// state_file_open.h; a refusal is logged once, naming the file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/state_file_open.h"

namespace kelpd::core {

// The whole file of at most `max_bytes`. A refusal is logged, naming the file (once while
// the file stays the same).
std::expected<std::string, Error> read_state_file(const std::string& path, std::size_t max_bytes);

// Whose permission bits a replaced file gets.
enum class FileMode {
    KEPT,   // those of the file it replaces; `mode` (umask applied) for a new one
    EXACT,  // `mode`, whatever the replaced file had (a secret, a mode others rely on)
};

// Whom a replaced file belongs to.
struct FileOwner {
    uid_t uid;
    gid_t gid;
};

// What of a replaced file must outlive a power cut once the write returns. A flush costs
// a weak unit's flash several milliseconds: a temporary file, or a state that is only
// passed through, is not flushed (a power cut may bring back the old content or leave an
// empty file, never one with part of the new).
enum class Flush {
    TO_DISK,  // its content and its name
    // Its content; its name reaches the disk with the folder's next flush, which the
    // caller makes (a TO_DISK or NAME write in the same folder) before relying on it.
    CONTENT,
    NAME,  // its name, and those of every file replaced before it in the folder
    NONE,
};

// How a file is written: the permission bits it gets (`mode` is created with the umask
// applied), whose it becomes, and what of it must outlive a power cut.
struct FileWrite {
    unsigned mode = 0666;
    FileMode mode_rule = FileMode::KEPT;
    std::optional<FileOwner> owner;
    Flush flush = Flush::TO_DISK;
};

// The one way a file is written. Replaces the file whole, so that a reader (or the next
// start after a power cut) sees the old content or the new, never a part: `content` goes
// to a new file in the same folder, is flushed to the disk as `how` says and renamed over
// `path`. Mode and owner are set on that new file before the rename, never through the
// path; an owner the system does not let us give (no privilege, an id outside our user
// namespace) is left as created. A symbolic link, FIFO or other special file at `path` is
// refused and left alone, and the refusal is logged as read_state_file logs it; a folder
// there is the system's error (EISDIR). Housekeeping callers ignore the result.
std::expected<void, Error> write_state_file(const std::string& path, std::string_view content,
                                            const FileWrite& how = {});

}  // namespace kelpd::core
