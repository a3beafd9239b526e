/*
 * Runs the loop between a phone's socket and the session's queue: receive into the decoder's own
 * space, report the count, push a finished frame. While the queue is full the push blocks and
 * nothing is read from the socket.
 */
#include "setup/frame_reader.h"

#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "core/thread.h"
#include "setup/frame_decoder.h"

namespace kelpd::setup {

namespace {

// Both ends are taken by value, so every return closes the connection and the queue.
void read_frames(core::UniqueFd connection, FrameSender sender) {
    FrameDecoder decoder;
    while (true) {
        const std::span<char> space = decoder.space();
        const ssize_t n = ::recv(connection.get(), space.data(), space.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        // 0 is the end of the stream, a negative count an error.
        if (n <= 0) return;
        std::optional<SetupFrame> frame = decoder.filled(static_cast<std::size_t>(n));
        if (frame && !sender.push(std::move(*frame))) return;
    }
}

}  // namespace

std::expected<FrameReceiver, core::Error> spawn_frame_reader(core::UniqueFd connection,
                                                             std::size_t queue_bytes) {
    auto [sender, receiver] = make_frame_queue(queue_bytes);
    // std::function wants a copyable callable; the move-only ends travel in a shared box,
    // which also closes both when the thread cannot be started.
    struct Ends {
        core::UniqueFd connection;
        FrameSender sender;
    };
    auto ends = std::make_shared<Ends>(std::move(connection), std::move(sender));
    auto started = core::start_thread(
        "frame reader",
        [ends] { read_frames(std::move(ends->connection), std::move(ends->sender)); },
        core::PHONE_THREAD_STACK_BYTES);
    if (!started) return std::unexpected(started.error());
    // The move must be spelled out: a structured binding isn't moved implicitly on return, and the
    // receiver can't be copied.
    return std::move(receiver);
}

}  // namespace kelpd::setup
