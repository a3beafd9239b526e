#include "net/host_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <optional>

#include "core/host_paths.h"
#include "core/line_fields.h"
#include "core/unique_fd.h"
#include "net/bounded_read.h"

namespace kelpd::net {

namespace {

constexpr std::string_view HOST_FILES[] = {"/system/etc/hosts", "/etc/hosts"};
// Blocking lists make host files of several MiB; what lies past this is not read.
constexpr std::size_t MAX_HOST_FILE = 16 << 20;

// A system file, so links are followed; only a regular file is read (a FIFO would block).
std::optional<std::string> read_host_file(const std::string& path) {
    const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return read_up_to(fd.get(), MAX_HOST_FILE);
}

bool same_name(std::string_view a, std::string_view b) {
    // The sizes are compared first because strncasecmp stops after a.size() characters: without
    // that, store.test would match store.test.example.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::vector<boost::asio::ip::address> host_file_addresses(std::string_view text,
                                                          std::string_view host) {
    std::vector<boost::asio::ip::address> found;
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty()) return found;
    while (!text.empty()) {
        std::string_view line = core::take_line(text);
        line = line.substr(0, line.find('#'));

        const std::string_view address_text = core::take_field(line);
        boost::system::error_code ec;
        const auto address = boost::asio::ip::make_address(address_text, ec);
        if (ec) continue;
        for (std::string_view name = core::take_field(line); !name.empty();
             name = core::take_field(line)) {
            if (same_name(name, host)) {
                found.push_back(address);
                break;
            }
        }
    }
    return found;
}

std::vector<boost::asio::ip::address> hosts_lookup(std::string_view host) {
    std::vector<boost::asio::ip::address> all;
    for (std::string_view file : HOST_FILES) {
        const std::optional<std::string> text = read_host_file(core::host_path(file));
        if (!text) continue;
        for (const auto& a : host_file_addresses(*text, host)) all.push_back(a);
    }
    return all;
}

}  // namespace kelpd::net
