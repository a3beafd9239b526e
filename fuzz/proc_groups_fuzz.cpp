// The reader of a process's status text (its "Groups:" line) on any text: it grants the
// network only where a line starting with the label lists the group as a whole piece,
// and a status that ends with such a line always grants it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "androidauto/network_probe.h"

using namespace kelpd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view status(reinterpret_cast<const char*>(data), size);
    if (androidauto::status_grants_network(status) &&
        (status.find("Groups:") == std::string_view::npos ||
         status.find(androidauto::NETWORK_GROUP) == std::string_view::npos)) {
        std::abort();
    }
    const std::string granted = std::string(status) + "\nGroups:\t1004 3003 3002\n";
    if (!androidauto::status_grants_network(granted)) std::abort();
    return 0;
}
