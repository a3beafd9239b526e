// Message ids of the setup channel. A frame carries any 16-bit id; these are the known ones.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelpd::setup {

enum MessageId : std::uint16_t {
    START_REQUEST = 1,          // daemon to phone
    INFO_REQUEST = 2,           // phone to daemon
    INFO_RESPONSE = 3,          // daemon to phone
    VERSION_REQUEST = 4,        // daemon to phone
    VERSION_RESPONSE = 5,       // phone to daemon
    CONNECT_STATUS = 6,         // phone to daemon
    START_RESPONSE = 7,         // phone to daemon
    PING_REQUEST = 8,           // phone to daemon
    PING_RESPONSE = 9,          // daemon to phone
    CONNECTION_REJECTION = 10,  // only logged
    SETUP_INFO = 11,            // only logged
};

// The message's name as used in log lines, or "?" for an unknown id.
std::string_view message_name(std::uint16_t id);

}  // namespace kelpd::setup
