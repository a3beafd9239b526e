#include "setup/messages.h"

#include "core/constants.h"
#include "setup/field_codec.h"
#include "setup/message_ids.h"

namespace kelpd::setup {

namespace {

// The position sets the field number, from 1 for the make to 8 for the version, so reordering
// entries changes their meaning on the wire.
constexpr std::string_view VEHICLE_IDENTITY[] = {
    "Honda",                  // car make
    "Civic Si",               // car model
    "2020",                   // car year
    "civic-si",               // car id
    "Mitsubishi Electric",    // head-unit maker
    "Display Audio MY16ADA",  // head-unit model
    "1",                      // head-unit build
    "0.1.0",                  // head-unit version
};

// Reinterprets the 32 bits as signed, so 0xFFFFFFFF becomes -1. An absent value stays absent and
// does not turn into 0.
std::optional<std::int32_t> as_signed(std::optional<std::uint32_t> value) {
    if (!value) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

}  // namespace

std::string build_version_request() {
    std::string identity;
    std::uint32_t number = 1;
    for (std::string_view text : VEHICLE_IDENTITY) put_bytes_field(identity, number++, text);
    std::string frequencies;
    write_varint(frequencies, core::AP_FREQUENCY_MHZ);

    std::string payload;
    put_varint_field(payload, 1, 4);
    put_varint_field(payload, 2, 2);
    put_varint_field(payload, 3, 0);
    put_bytes_field(payload, 4, frequencies);
    put_bytes_field(payload, 5, identity);
    return payload;
}

std::string build_start_request() {
    std::string payload;
    put_bytes_field(payload, 1, core::AP_ADDRESS);
    put_varint_field(payload, 2, core::AA_PORT);
    put_varint_field(payload, 3, 0);
    return payload;
}

std::string build_info_response(std::string_view ssid, std::string_view key,
                                std::string_view bssid) {
    std::string payload;
    put_bytes_field(payload, 1, ssid);
    put_bytes_field(payload, 2, key);
    put_bytes_field(payload, 3, bssid);
    put_varint_field(payload, 4, 8);
    put_varint_field(payload, 5, 0);
    return payload;
}

VersionInfo read_version_response(std::string_view payload) {
    return VersionInfo{
        .major = as_signed(find_varint(payload, 1)).value_or(-1),
        .minor = as_signed(find_varint(payload, 2)).value_or(-1),
        .phone_id = find_text(payload, 3),
        .status = as_signed(find_varint(payload, 4)),
    };
}

StatusReport read_status_report(std::uint16_t id, std::string_view payload) {
    // The status is field 3 in a StartResponse, whose field 1 holds the ip, and field 1 otherwise.
    StatusReport report{.status = as_signed(find_varint(payload, id == START_RESPONSE ? 3 : 1))};
    if (id == START_RESPONSE) report.ip = find_text(payload, 1);
    if (id == CONNECT_STATUS) report.hint = find_text(payload, 2);
    return report;
}

}  // namespace kelpd::setup
