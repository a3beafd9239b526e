/*
 * Reads proxy settings from environment variables and decides which hosts are reached without the
 * proxy. Entry names and the host are brought to one form, lower case without trailing dots, so
 * `bypasses_proxy` can compare plain strings. The variable lookup is passed in as a function, so
 * the same rules run on the process environment or on a given set of values.
 */
#include "net/proxy.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "core/strcat.h"
#include "core/text.h"
#include "net/host_port.h"

namespace kelpd::net {

namespace {

// 16 bytes hold the larger of the two forms, an IPv6 address; the parsed bytes are not used.
bool is_address(const std::string& host) {
    unsigned char buf[16];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

std::string ProxyAddress::authority() const { return join_host_port(host, port); }

std::optional<ProxyAddress> parse_proxy(std::string_view text) {
    // Text that is not valid UTF-8 becomes empty here and is refused by the empty check below.
    text = core::trim(core::valid_utf8(text) ? text : std::string_view{});
    const std::size_t sep = text.find("://");
    if (sep != std::string_view::npos) {
        if (ascii_lower(text.substr(0, sep)) != "http") return std::nullopt;
        text.remove_prefix(sep + 3);
    }
    // One closing slash is allowed: "p1:3128/" passes as "p1:3128", while the slash in "p:1/path"
    // stays and is refused below.
    if (text.ends_with('/')) text.remove_suffix(1);
    if (text.empty() || text.find_first_of("@/?# ") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<HostPort> hp = split_host_port(text);
    if (!hp || hp->host.empty()) return std::nullopt;
    ProxyAddress proxy{hp->host};
    if (hp->port) proxy.port = *hp->port;
    return proxy;
}

std::vector<NoProxyEntry> parse_no_proxy(std::string_view text) {
    std::vector<NoProxyEntry> list;
    if (!core::valid_utf8(text)) return list;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view item = core::trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;
        const std::optional<HostPort> hp = split_host_port(item);
        // An entry that cannot be split is left out without losing the rest of the list.
        if (!hp) continue;
        std::string_view name = hp->host;
        while (name.starts_with('.')) name.remove_prefix(1);
        while (name.ends_with('.')) name.remove_suffix(1);
        if (name.empty()) continue;
        list.push_back({ascii_lower(name), hp->port});
    }
    return list;
}

ProxySettings read_proxy_settings(
    const std::function<std::optional<std::string>(const char*)>& getenv) {
    ProxySettings settings;
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        if (const auto value = getenv(name)) {
            settings.no_proxy = parse_no_proxy(*value);
            break;
        }
    }
    for (const char* name :
         {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        const auto value = getenv(name);
        if (!value) continue;
        // The assignment is intended: a refused value leaves `proxy` empty and the search goes on,
        // unlike the list above, where the first variable that is set ends it.
        if ((settings.proxy = parse_proxy(*value))) break;
    }
    return settings;
}

ProxySettings proxy_settings_from_environment() {
    return read_proxy_settings([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    });
}

bool bypasses_proxy(const std::vector<NoProxyEntry>& list, std::string_view host,
                    std::uint16_t port) {
    std::string name = ascii_lower(host);
    while (name.ends_with('.')) name.pop_back();
    // An address matches only itself: "2.7" is no domain of 192.0.2.7.
    const bool address = is_address(name);
    for (const NoProxyEntry& entry : list) {
        if (entry.port && *entry.port != port) continue;
        if (entry.name == "*") return true;
        if (name == entry.name) return true;
        // The dot keeps the match on a label boundary. For the entry "store.test" (10 characters),
        // "api.store.test" (14) has '.' at index 3 and matches; "mystore.test" (12) has 'y' at
        // index 1 and does not. The size test keeps the index from wrapping below zero.
        if (!address && name.size() > entry.name.size() && name.ends_with(entry.name) &&
            name[name.size() - entry.name.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

}  // namespace kelpd::net
