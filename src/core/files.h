// Small file helpers. Housekeeping writes ignore failures, as their callers do. Every
// read and write goes through the state-file checks (no symbolic link, no FIFO, regular
// files only, bounded reads); a refused file is logged, naming it, once while it stays the
// same.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/state_file.h"

namespace kelpd {

// State files hold one short value; anything larger is not what we wrote.
inline constexpr std::size_t STATE_FILE_MAX_BYTES = 65536;

// The whole file, trimmed of white space at both ends; nothing when it cannot be read,
// is refused, or is not valid UTF-8.
std::optional<std::string> read_trimmed(const std::string& path,
                                        std::size_t max_bytes = STATE_FILE_MAX_BYTES);

// The whole file as bytes; nothing when it cannot be read or is refused.
std::optional<std::string> read_file(const std::string& path,
                                     std::size_t max_bytes = STATE_FILE_MAX_BYTES);

// Replaces the file's content (creating it with `mode`, umask applied). False on failure
// (errno set) or refusal.
bool write_file(const std::string& path, std::string_view content, unsigned mode = 0666,
                Flush flush = Flush::TO_DISK);

bool file_exists(const std::string& path);

// Deletes the file; a missing file is not an error. False on failure.
bool remove_file(const std::string& path);

}  // namespace kelpd
