// The log lines of refused files. A planted name stays planted while kelpd looks at it
// every few seconds; its line is told once, and again only when the thing there changes
// (another kind, inode or size) or after the file was used again.
#pragma once

#include <string>

#include "core/state_file_error.h"

namespace kelpd::core {

// Logs the refusal when `e` is one, unless the same file at `path` was logged as refused
// last time; other errors stay silent, as housekeeping does.
void log_if_refused(const std::string& path, const Error& e);

// `path` was used as a regular file: a later refusal there is news again.
void forget_refusal(const std::string& path);

}  // namespace kelpd::core
