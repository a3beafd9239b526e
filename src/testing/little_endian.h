// Tests only: the bytes of a 32-bit value as a file stores it on the head unit.
#pragma once

#include <cstdint>
#include <string>

namespace kelpd::testkit {

// The four bytes of `v`, least significant first.
inline std::string little_endian32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

}  // namespace kelpd::testkit
