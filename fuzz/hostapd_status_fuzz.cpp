// The reader of hostapd_cli's status answer on any text: the secondary channel line it
// picks is one whole line of the answer starting with its label, or the placeholder.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hotspot/hostapd.h"

using namespace kelpd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view status(reinterpret_cast<const char*>(data), size);
    const std::string_view line = hotspot::secondary_channel_line(status);
    if (!line.starts_with("secondary_channel=") || line.find('\n') != std::string_view::npos) {
        std::abort();
    }
    if (line == "secondary_channel=?") return 0;
    const bool inside =
        line.data() >= status.data() && line.data() + line.size() <= status.data() + status.size();
    if (!inside) std::abort();
    const std::size_t at = static_cast<std::size_t>(line.data() - status.data());
    const bool whole = (at == 0 || status[at - 1] == '\n') &&
                       (at + line.size() == status.size() || status[at + line.size()] == '\n');
    if (!whole) std::abort();
    return 0;
}
