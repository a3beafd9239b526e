// Small file helpers. Housekeeping writes ignore failures, as their callers do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelpd {

// The whole file, trimmed of white space at both ends; nothing when it cannot be read
// or is not valid UTF-8.
std::optional<std::string> read_trimmed(const std::string& path);

// The whole file as bytes; nothing when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

// Replaces the file's content (creating it with `mode`, umask applied). False on failure.
bool write_file(const std::string& path, std::string_view content, unsigned mode = 0666);

bool file_exists(const std::string& path);

// Deletes the file; a missing file is not an error. False on failure.
bool remove_file(const std::string& path);

}  // namespace kelpd
