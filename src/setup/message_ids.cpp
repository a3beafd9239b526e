#include "setup/message_ids.h"

#include <array>

namespace kelpd::setup {

namespace {

// Order matters: each position must equal the MessageId value, and 0 is no known id.
constexpr std::array<std::string_view, 12> NAMES = {
    "?",
    "StartRequest",
    "InfoRequest",
    "InfoResponse",
    "VersionRequest",
    "VersionResponse",
    "ConnectStatus",
    "StartResponse",
    "PingRequest",
    "PingResponse",
    "ConnectionRejection",
    "SetupInfo",
};

}  // namespace

std::string_view message_name(std::uint16_t id) { return id < NAMES.size() ? NAMES[id] : "?"; }

}  // namespace kelpd::setup
