// Why a state file could not be used: a name taken by something kelpd must not touch, or
// the system's error.
#pragma once

#include <string>
#include <utility>

#include "core/error.h"
#include "core/strcat.h"

namespace kelpd::core {

// A refusal: the name is taken by something we must not use (a symbolic link, a FIFO, a
// device, or a file past the read bound) and is left alone for its owner. No system call
// failed, so it has no errno; its text is "a symbolic link", "not a regular file", "larger
// than 4096 bytes" and the like. Any other failure is the system's (ENOENT: no such file).
inline Error state_file_refusal(std::string why) { return {std::move(why)}; }

inline bool is_refusal(const Error& e) { return e.code == 0; }

// The log line of a refusal: "{path} is {reason}; left alone".
inline std::string refusal_message(const std::string& path, const Error& e) {
    return str_cat(path, " is ", e.text, "; left alone");
}

}  // namespace kelpd::core
