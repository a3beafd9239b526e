// The frame decoder on a byte stream that arrives in pieces of every size, in process (the
// reader thread and its queue have their own, slower target). The frames it returns,
// encoded again, must be exactly the stream up to a tail too short for another frame, and
// it must say it is mid-frame exactly when such a tail is left.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "setup/frame_decoder.h"
#include "setup/frame_writer.h"

using namespace kelpd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte seeds the sizes of the pieces the stream arrives in.
    std::uint32_t pieces = data[0] | 0x100u;
    std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string_view whole = stream;

    setup::FrameDecoder decoder;
    std::string delivered;
    while (!stream.empty()) {
        pieces ^= pieces << 13, pieces ^= pieces >> 17, pieces ^= pieces << 5;
        const std::span<char> space = decoder.space();
        check(!space.empty());
        std::size_t n = std::min({space.size(), stream.size(), std::size_t{1} + pieces % 300});
        stream.copy(space.data(), n);
        stream.remove_prefix(n);
        if (auto frame = decoder.filled(n)) {
            check(frame->payload.size() <= setup::MAX_FRAME_PAYLOAD);
            delivered += setup::encode_frame(frame->id, frame->payload);
        }
    }

    check(whole.starts_with(delivered));
    const std::size_t tail = whole.size() - delivered.size();
    check(decoder.mid_frame() == (tail > 0));
    if (tail >= setup::FRAME_HEADER_BYTES) {
        const auto* t = reinterpret_cast<const unsigned char*>(whole.data() + delivered.size());
        check(tail < setup::FRAME_HEADER_BYTES + ((t[0] << 8) | t[1]));
    }
    return 0;
}
