#include "androidauto/usb_probe.h"

#include <string>

#include "androidauto/proc_reads.h"
#include "core/host_paths.h"
#include "core/text.h"

namespace kelpd {

bool aa_wired() {
    const std::string devices = host_path("/sys/bus/usb/devices");
    std::string path;
    std::string text;
    return any_dir_entry(devices, [&](std::string_view name) {
        path.assign(devices).append("/").append(name).append("/idVendor");
        return read_whole_into(path, text) && valid_utf8(text) && trim(text) == PHONE_VENDOR_ID;
    });
}

}  // namespace kelpd
