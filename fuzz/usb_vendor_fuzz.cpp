// The reader of a USB device's idVendor text on any bytes: what names a phone holds the
// phone vendor's id, and still does with line feeds around it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "androidauto/usb_probe.h"
#include "core/text.h"

using namespace kelpd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool phone = androidauto::is_phone_vendor(text);
    if (!phone) return 0;
    if (!core::valid_utf8(text) ||
        text.find(androidauto::PHONE_VENDOR_ID) == std::string_view::npos)
        std::abort();
    if (!androidauto::is_phone_vendor("\n" + std::string(text) + "\n")) std::abort();
    return 0;
}
