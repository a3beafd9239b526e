/*
 * Builds a frame, writes it whole to a socket and logs it. send_frame checks the payload size
 * first, encode_frame puts the header in front of the payload, and send_whole repeats send until
 * the kernel has taken every byte. The log line comes last, so a failed write leaves none.
 */
#include "setup/frame_sender.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "core/event_log.h"
#include "core/strcat.h"
#include "setup/message_ids.h"

namespace kelpd {

namespace {

// High byte first: 258 is written as 01 02. Bits above the lowest 16 are lost.
void put_u16(std::string& out, std::size_t value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

std::expected<void, std::string> send_whole(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a closed peer an EPIPE error; without it SIGPIPE could end the
        // process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
        // Without this exit, a send that takes nothing would repeat forever.
        if (n == 0) return std::unexpected(std::string("connection accepted no bytes"));
        // The kernel may take only part of the data, so the next round starts at the first unsent
        // byte.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::string encode_frame(std::uint16_t id, std::string_view payload) {
    std::string frame;
    frame.reserve(FRAME_HEADER_BYTES + payload.size());
    put_u16(frame, payload.size());
    put_u16(frame, id);
    frame.append(payload);
    return frame;
}

std::expected<void, std::string> send_frame(int fd, std::uint16_t id, std::string_view payload) {
    // A longer payload would wrap the length and desynchronise the phone's reader.
    if (payload.size() > MAX_FRAME_PAYLOAD) {
        return std::unexpected(cat("payload of ", payload.size(), " bytes does not fit a frame"));
    }
    if (auto sent = send_whole(fd, encode_frame(id, payload)); !sent) return sent;
    if (id != PING_RESPONSE) {
        log_event(cat("-> ", message_name(id), " (", id, ") ", payload.size(), " bytes"));
    }
    return {};
}

}  // namespace kelpd
