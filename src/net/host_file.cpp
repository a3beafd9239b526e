#include "net/host_file.h"

#include <strings.h>

#include "core/files.h"
#include "core/host_paths.h"
#include "core/line_fields.h"

namespace kelpd {

namespace {

constexpr std::string_view HOST_FILES[] = {"/system/etc/hosts", "/etc/hosts"};
// A host file is small; a bigger one is not read past this.
constexpr std::size_t MAX_HOST_FILE = 1 << 20;

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::vector<boost::asio::ip::address> host_file_addresses(std::string_view text,
                                                          std::string_view host) {
    std::vector<boost::asio::ip::address> found;
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty()) return found;
    while (!text.empty()) {
        std::string_view line = take_line(text);
        line = line.substr(0, line.find('#'));

        const std::string_view address_text = take_field(line);
        boost::system::error_code ec;
        const auto address = boost::asio::ip::make_address(address_text, ec);
        if (ec) continue;
        for (std::string_view name = take_field(line); !name.empty(); name = take_field(line)) {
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
        const std::optional<std::string> text = read_file(host_path(file));
        if (!text) continue;
        const std::string_view bounded = std::string_view(*text).substr(0, MAX_HOST_FILE);
        for (const auto& a : host_file_addresses(bounded, host)) all.push_back(a);
    }
    return all;
}

}  // namespace kelpd
