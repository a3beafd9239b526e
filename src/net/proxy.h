// Proxy settings read from the environment once, when an agent is built.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelpd::net {

struct ProxyAddress {
    std::string host;  // an IPv6 literal without brackets
    std::uint16_t port = 1080;
    std::string authority() const;  // "host:port" or "[v6]:port"
};

struct NoProxyEntry {
    std::string name;  // lower case, leading '.' and brackets removed; "*" matches all
    std::optional<std::uint16_t> port;
};

struct ProxySettings {
    std::optional<ProxyAddress> proxy;
    std::vector<NoProxyEntry> no_proxy;
};

// An HTTP proxy as "[http://]host[:port][/]"; nothing for another scheme, user
// information or a bad port.
std::optional<ProxyAddress> parse_proxy(std::string_view text);

// A comma-separated list; blanks around entries are dropped.
std::vector<NoProxyEntry> parse_no_proxy(std::string_view text);

// The first of NO_PROXY, no_proxy that is set gives the list; the first of ALL_PROXY,
// all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy that holds an address
// parse_proxy accepts is the proxy. `getenv` returns nothing for an unset variable.
ProxySettings read_proxy_settings(
    const std::function<std::optional<std::string>(const char*)>& getenv);
ProxySettings proxy_settings_from_environment();

// True when `host` (a URL's host, no brackets) at `port` is reached directly: "*", the
// same name, or a name ending in "." followed by an entry's name; an entry with a port
// matches that port only.
bool bypasses_proxy(const std::vector<NoProxyEntry>& list, std::string_view host,
                    std::uint16_t port);

}  // namespace kelpd::net
