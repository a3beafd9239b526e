#include "net/host_file.h"

#include <strings.h>

#include "core/files.h"
#include "core/host_paths.h"

namespace kelpd {

namespace {

constexpr std::string_view HOST_FILES[] = {"/system/etc/hosts", "/etc/hosts"};
// A host file is small; a bigger one is not read past this.
constexpr std::size_t MAX_HOST_FILE = 1 << 20;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next blank-separated word of `line`, removed from it.
std::string_view next_word(std::string_view& line) {
    std::size_t start = 0;
    while (start < line.size() && is_blank(line[start])) ++start;
    std::size_t end = start;
    while (end < line.size() && !is_blank(line[end])) ++end;
    const std::string_view word = line.substr(start, end - start);
    line.remove_prefix(end);
    return word;
}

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
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        line = line.substr(0, line.find('#'));

        const std::string_view address_text = next_word(line);
        boost::system::error_code ec;
        const auto address = boost::asio::ip::make_address(address_text, ec);
        if (ec) continue;
        for (std::string_view name = next_word(line); !name.empty(); name = next_word(line)) {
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
