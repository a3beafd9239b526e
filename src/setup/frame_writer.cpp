#include "setup/frame_writer.h"

#include "core/event_log.h"
#include "core/socket.h"
#include "core/strcat.h"
#include "setup/message_ids.h"

namespace kelpd::setup {

namespace {

// Keeps the low 16 bits, high byte first: 19 becomes 00 13, but 65536 would become 00 00, hence
// the size check in send_frame.
void put_u16(std::string& out, std::size_t value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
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

std::expected<void, core::Error> send_frame(int fd, std::uint16_t id, std::string_view payload) {
    // A longer payload would wrap the length and desynchronise the phone's reader.
    if (payload.size() > MAX_FRAME_PAYLOAD) {
        return std::unexpected(core::Error{
            core::str_cat("payload of ", payload.size(), " bytes does not fit a frame")});
    }
    if (auto sent = core::send_all(fd, encode_frame(id, payload)); !sent) return sent;
    if (id != PING_RESPONSE) {
        core::log_event(
            core::str_cat("-> ", message_name(id), " (", id, ") ", payload.size(), " bytes"));
    }
    return {};
}

}  // namespace kelpd::setup
