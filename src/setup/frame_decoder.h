// Cutting a phone channel's byte stream into frames, apart from any socket or thread, so
// that the reader thread and the fuzz target run the same code. The caller asks where the
// next bytes go, puts some there and reports how many: the bytes land in place, with no
// copy and no buffer beyond the frame being assembled.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "setup/frame_queue.h"
#include "setup/frame_writer.h"

namespace kelpd::setup {

class FrameDecoder {
  public:
    // Where the next bytes of the stream go: the rest of the header or of the payload.
    // Never empty.
    std::span<char> space();

    // Reports that the first `n` bytes of space() (0 < n <= its size) were filled. Returns
    // the frame they complete, if any.
    std::optional<SetupFrame> filled(std::size_t n);

    // Part of a frame has arrived and not the rest.
    bool mid_frame() const { return header_have_ > 0; }

  private:
    std::optional<SetupFrame> finish();

    char header_[FRAME_HEADER_BYTES] = {};
    std::size_t header_have_ = 0;
    bool in_payload_ = false;
    std::size_t payload_have_ = 0;
    SetupFrame frame_;
};

}  // namespace kelpd::setup
