#include "setup/frame_reader.h"

#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "core/thread.h"
#include "setup/frame_sender.h"

namespace kelpd {

namespace {

// False at end of stream or on an error before `size` bytes have arrived.
bool read_exact(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::uint16_t be16(const unsigned char* bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

void read_frames(UniqueFd connection, FrameSender sender) {
    while (true) {
        unsigned char header[FRAME_HEADER_BYTES];
        if (!read_exact(connection.get(), reinterpret_cast<char*>(header), sizeof header)) return;
        SetupFrame frame{be16(header + 2), std::string(be16(header), '\0')};
        if (!read_exact(connection.get(), frame.payload.data(), frame.payload.size())) return;
        if (!sender.push(std::move(frame))) return;
    }
}

}  // namespace

std::expected<FrameReceiver, std::string> spawn_frame_reader(UniqueFd connection,
                                                             std::size_t queue_bytes) {
    auto [sender, receiver] = make_frame_queue(queue_bytes);
    // std::function wants a copyable callable; the move-only ends travel in a shared box,
    // which also closes both when the thread cannot be started.
    struct Ends {
        UniqueFd connection;
        FrameSender sender;
    };
    auto ends = std::make_shared<Ends>(std::move(connection), std::move(sender));
    auto started = start_thread("frame reader", [ends] {
        read_frames(std::move(ends->connection), std::move(ends->sender));
    });
    if (!started) return std::unexpected(started.error());
    return std::move(receiver);
}

}  // namespace kelpd
