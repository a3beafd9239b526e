#include "net/proxy.h"

#include <algorithm>
#include <cstdlib>

#include "core/strcat.h"
#include "core/text.h"

namespace kelpd {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    const std::optional<std::uint64_t> port = parse_u64(text);
    if (!port || *port == 0 || *port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

struct HostPort {
    std::string host;
    std::optional<std::uint16_t> port;
    bool ok = true;
};

// "host", "host:port", "[v6]", "[v6]:port", or a bare IPv6 address.
HostPort split_host_port(std::string_view text) {
    HostPort out;
    std::string_view port_text;
    bool has_port = false;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return {.ok = false};
        out.host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return {.ok = false};
        has_port = !rest.empty();
        if (has_port) port_text = rest.substr(1);
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const std::size_t colon = text.find(':');
        out.host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
        has_port = true;
    } else {
        out.host = text;
    }
    if (has_port) {
        out.port = parse_port(port_text);
        if (!out.port) out.ok = false;
    }
    return out;
}

}  // namespace

std::string ProxyAddress::authority() const {
    const bool v6 = host.find(':') != std::string::npos;
    return cat(v6 ? cat("[", host, "]") : host, ":", port);
}

std::optional<ProxyAddress> parse_proxy(std::string_view text) {
    text = trim(valid_utf8(text) ? text : std::string_view{});
    const std::size_t sep = text.find("://");
    if (sep != std::string_view::npos) {
        if (lower(text.substr(0, sep)) != "http") return std::nullopt;
        text.remove_prefix(sep + 3);
    }
    if (text.ends_with('/')) text.remove_suffix(1);
    if (text.empty() || text.find_first_of("@/?# ") != std::string_view::npos) {
        return std::nullopt;
    }
    const HostPort hp = split_host_port(text);
    if (!hp.ok || hp.host.empty()) return std::nullopt;
    ProxyAddress proxy{hp.host};
    if (hp.port) proxy.port = *hp.port;
    return proxy;
}

std::vector<NoProxyEntry> parse_no_proxy(std::string_view text) {
    std::vector<NoProxyEntry> list;
    if (!valid_utf8(text)) return list;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view item = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;
        HostPort hp = split_host_port(item);
        if (!hp.ok) continue;
        std::string_view name = hp.host;
        while (name.starts_with('.')) name.remove_prefix(1);
        while (name.ends_with('.')) name.remove_suffix(1);
        if (name.empty()) continue;
        list.push_back({lower(name), hp.port});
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
    std::string name = lower(host);
    while (name.ends_with('.')) name.pop_back();
    for (const NoProxyEntry& entry : list) {
        if (entry.port && *entry.port != port) continue;
        if (entry.name == "*") return true;
        if (name == entry.name) return true;
        if (name.size() > entry.name.size() && name.ends_with(entry.name) &&
            name[name.size() - entry.name.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

}  // namespace kelpd
