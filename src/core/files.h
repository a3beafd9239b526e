// Small file helpers (files are written by write_state_file, core/state_file.h). Every
// read goes through the state-file checks (no symbolic link, no FIFO, regular files only,
// bounded reads); a refused file is logged, naming it, once while it stays the same.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kelpd::core {

// State files hold one short value; anything larger is not what we wrote.
inline constexpr std::size_t STATE_FILE_MAX_BYTES = 65536;

// The whole file, trimmed of white space at both ends; nothing when it cannot be read,
// is refused, or is not valid UTF-8.
std::optional<std::string> read_trimmed(const std::string& path,
                                        std::size_t max_bytes = STATE_FILE_MAX_BYTES);

// The whole file as bytes; nothing when it cannot be read or is refused.
std::optional<std::string> read_file(const std::string& path,
                                     std::size_t max_bytes = STATE_FILE_MAX_BYTES);

bool file_exists(const std::string& path);

// Deletes the file; a missing file is not an error. False on failure.
bool remove_file(const std::string& path);

}  // namespace kelpd::core
