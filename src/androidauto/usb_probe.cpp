#include "androidauto/usb_probe.h"

#include <string>

#include "androidauto/proc_reads.h"
#include "core/host_paths.h"
#include "core/text.h"

namespace kelpd {

bool is_phone_vendor(std::string_view id_vendor) {
    return valid_utf8(id_vendor) && trim(id_vendor) == PHONE_VENDOR_ID;
}

bool aa_wired() {
    std::string path;
    std::string text;
    const auto is_phone = [&](int devices_fd, std::string_view entry) {
        path.assign(entry).append("/idVendor");
        return read_whole_at(devices_fd, path.c_str(), text) && is_phone_vendor(text);
    };
    return any_dir_entry(host_path("/sys/bus/usb/devices"), is_phone);
}

}  // namespace kelpd
