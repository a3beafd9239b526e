/*
 * Assembles frames in two stages, header then payload, with in_payload_ choosing the stage.
 * space() exposes the unfilled rest of the current stage, and filled() advances it, sizing the
 * payload as soon as the header is whole. finish() hands the frame out and resets the state for
 * the next header.
 */
#include "setup/frame_decoder.h"

#include <cstdint>
#include <utility>

namespace kelpd::setup {

namespace {

std::uint16_t be16(const char* bytes) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[0]) << 8) |
                                      static_cast<unsigned char>(bytes[1]));
}

}  // namespace

std::span<char> FrameDecoder::space() {
    if (!in_payload_) return {header_ + header_have_, FRAME_HEADER_BYTES - header_have_};
    return {frame_.payload.data() + payload_have_, frame_.payload.size() - payload_have_};
}

std::optional<SetupFrame> FrameDecoder::filled(std::size_t n) {
    if (in_payload_) {
        payload_have_ += n;
        return payload_have_ == frame_.payload.size() ? finish() : std::nullopt;
    }
    header_have_ += n;
    if (header_have_ < FRAME_HEADER_BYTES) return std::nullopt;
    // The length comes first, then the id: 00 01 00 05 announces one payload byte for frame 5.
    frame_ = SetupFrame{be16(header_ + 2), std::string(be16(header_), '\0')};
    in_payload_ = true;
    payload_have_ = 0;
    // An empty payload must finish at once, or space() would have nothing to offer.
    return frame_.payload.empty() ? finish() : std::nullopt;
}

std::optional<SetupFrame> FrameDecoder::finish() {
    header_have_ = 0;
    in_payload_ = false;
    return std::exchange(frame_, SetupFrame{});
}

}  // namespace kelpd::setup
