// A failed system call, as a value: its errno and the system's text for it.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace kelpd {

struct SystemError {
    int code = 0;
    std::string text;

    static SystemError of(int code) { return {code, std::strerror(code)}; }
};

// This machine ran short of its own resources (descriptors, memory, processes): a probe
// that meets such a failure has learnt nothing about what it asked.
inline bool local_resource_failure(int code) {
    return code == EMFILE || code == ENFILE || code == ENOMEM || code == EAGAIN;
}

}  // namespace kelpd
