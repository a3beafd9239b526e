#include "upgrade/unit_identifier.h"

#include "core/files.h"
#include "core/host_paths.h"
#include "core/text.h"
#include "net/system_property.h"

namespace kelpd::upgrade {

namespace {

constexpr std::string_view RADIO_MAC_PATH = "/sys/class/ieee80211/phy0/macaddress";

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::string unit_identifier() {
    // The property tool itself, not a shell around it: one process fewer per run.
    const auto serial = net::read_property("ro.serialno");
    if (serial && core::valid_utf8(*serial)) {
        const std::string_view value = core::trim(*serial);
        if (!value.empty()) return std::string(value);
    }
    return lower_ascii(core::read_trimmed(core::host_path(RADIO_MAC_PATH)).value_or(""));
}

}  // namespace kelpd::upgrade
