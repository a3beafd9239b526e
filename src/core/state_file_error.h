// Why a state file could not be used: a name taken by something kelpd must not touch, or
// the system's error.
#pragma once

#include <cstring>
#include <string>
#include <utility>

#include "core/strcat.h"

namespace kelpd {

struct StateFileError {
    // The name is taken by something we must not use: a symbolic link, a FIFO, a device,
    // a folder, or a file past the read bound. It is left alone for its owner.
    bool refused = false;
    // errno of the failed call otherwise (ENOENT: no such file).
    int error = 0;
    // "a symbolic link", "not a regular file", "larger than 4096 bytes", or the
    // system's error text.
    std::string reason;

    static StateFileError of_errno(int err) { return {false, err, std::strerror(err)}; }
    static StateFileError refusal(std::string why) { return {true, 0, std::move(why)}; }
};

// The log line of a refusal: "{path} is {reason}; left alone".
inline std::string refusal_message(const std::string& path, const StateFileError& e) {
    return str_cat(path, " is ", e.reason, "; left alone");
}

}  // namespace kelpd
