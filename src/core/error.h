// A failure as a value: the text its reader is told and, where a system call failed, that
// call's errno, so that a caller can still tell a missing file from a lack of descriptors.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace kelpd::core {

struct Error {
    std::string text;
    // errno of the failed system call; 0 when the failure is none of the system's.
    int code = 0;

    // The system call failed with `code`: told in the system's own words.
    static Error of_system(int code) { return {std::strerror(code), code}; }
};

// This machine ran short of its own resources (descriptors, memory, processes): a probe
// that meets such a failure has learnt nothing about what it asked.
inline bool local_resource_failure(int code) {
    return code == EMFILE || code == ENFILE || code == ENOMEM || code == EAGAIN;
}

}  // namespace kelpd::core
