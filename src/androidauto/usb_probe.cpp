#include "androidauto/usb_probe.h"

#include <fcntl.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/host_paths.h"
#include "core/proc_reads.h"
#include "core/state_file.h"
#include "core/text.h"

namespace kelpd::androidauto {

namespace {

// The kernel shows an attribute in at most a page; idVendor takes five bytes.
constexpr std::size_t ATTRIBUTE_MAX_BYTES = 4096;

enum class Vendor { PHONE, OTHER, MISSING_ONCE };

struct SeenEntry {
    std::string name;
    ino_t inode;
    Vendor vendor;
};

// What the last listing showed. An entry without idVendor (an interface) is read twice
// before it is taken as having none, in case the listing caught a device whose
// attributes the kernel had not yet added. Failures other than a missing file (no
// descriptor left, say) are never kept.
struct UsbScan {
    std::mutex mutex;
    std::string folder;  // host paths differ between test roots
    std::vector<SeenEntry> entries;
    std::vector<SeenEntry> listing;  // the next generation, kept for its storage
    std::string path;
};

// Opened without blocking and used only as a regular file: a FIFO planted where the
// kernel keeps the attribute would otherwise hold the scan's lock, and every caller
// waiting on it, until someone writes to it. (The entry itself is only passed through on
// the way to idVendor, which fails at once when it is not a folder.)
std::optional<Vendor> read_vendor(UsbScan& scan, int devices_fd, std::string_view entry) {
    scan.path.assign(entry).append("/idVendor");
    auto fd = core::open_state_file_at(devices_fd, scan.path.c_str(), O_RDONLY);
    if (!fd) {
        if (fd.error().code == ENOENT) return Vendor::MISSING_ONCE;
        return std::nullopt;
    }
    auto text = core::read_state_fd(fd->get(), ATTRIBUTE_MAX_BYTES);
    if (!text) return std::nullopt;
    return is_phone_vendor(*text) ? Vendor::PHONE : Vendor::OTHER;
}

// The entry as the previous listing knew it; null when it is new.
SeenEntry* seen_before(UsbScan& scan, std::string_view name, ino_t inode) {
    const std::size_t at = scan.listing.size();  // listings keep their order
    for (std::size_t k = 0; k < scan.entries.size(); ++k) {
        SeenEntry& seen = scan.entries[(at + k) % scan.entries.size()];
        if (seen.inode == inode && seen.name == name) return &seen;
    }
    return nullptr;
}

// Adds the entry to the new listing, reading its idVendor unless it is known; false when
// it cannot be read now.
bool list_entry(UsbScan& scan, int devices_fd, std::string_view name, ino_t inode) {
    SeenEntry* seen = seen_before(scan, name, inode);
    if (seen && seen->vendor != Vendor::MISSING_ONCE) {
        scan.listing.push_back(std::move(*seen));
        return true;
    }
    std::optional<Vendor> vendor = read_vendor(scan, devices_fd, name);
    if (!vendor) return false;
    if (!seen) {
        scan.listing.push_back(SeenEntry{std::string(name), inode, *vendor});
        return true;
    }
    seen->vendor = vendor == Vendor::MISSING_ONCE ? Vendor::OTHER : *vendor;
    scan.listing.push_back(std::move(*seen));
    return true;
}

std::atomic<std::uint64_t> phone_sightings{0};

// Never destroyed: the USB watch is a detached thread that may still scan while the
// process exits.
UsbScan& usb_scan() {
    static UsbScan* const scan = new UsbScan;
    return *scan;
}

}  // namespace

bool is_phone_vendor(std::string_view id_vendor) {
    return core::valid_utf8(id_vendor) && core::trim(id_vendor) == PHONE_VENDOR_ID;
}

bool aa_wired() {
    UsbScan& scan = usb_scan();
    const std::lock_guard lock(scan.mutex);
    const std::string folder = core::host_path("/sys/bus/usb/devices");
    if (folder != scan.folder) {
        scan.entries.clear();
        scan.folder = folder;
    }
    scan.listing.clear();
    bool wired = false;
    core::any_dir_entry(folder, [&](int devices_fd, std::string_view name, ino_t inode) {
        if (list_entry(scan, devices_fd, name, inode)) {
            wired = wired || scan.listing.back().vendor == Vendor::PHONE;
        }
        return false;
    });
    std::swap(scan.entries, scan.listing);
    if (wired) phone_sightings.fetch_add(1, std::memory_order_relaxed);
    return wired;
}

std::uint64_t usb_phone_sightings() { return phone_sightings.load(std::memory_order_relaxed); }

}  // namespace kelpd::androidauto
