// Writing frames to a phone channel: a 4-byte header (payload length, message id, both
// big-endian 16-bit) and the payload, sent as one buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelpd::setup {

inline constexpr std::size_t FRAME_HEADER_BYTES = 4;
inline constexpr std::size_t MAX_FRAME_PAYLOAD = 65535;

// Header and payload in one buffer. `payload` must not exceed MAX_FRAME_PAYLOAD.
std::string encode_frame(std::uint16_t id, std::string_view payload);

// The only way anything is written to a phone channel: one write-all of the encoded frame
// on the socket `fd`, without SIGPIPE, then "-> {name} ({id}) {n} bytes" in the event log
// (except for PingResponse, which would flood it). Fails with the system's error,
// logging nothing, and refuses a payload that does not fit a frame.
std::expected<void, core::Error> send_frame(int fd, std::uint16_t id, std::string_view payload);

}  // namespace kelpd::setup
