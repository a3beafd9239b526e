#include "net/host_port.h"

#include <algorithm>

#include "core/strcat.h"
#include "core/text.h"

namespace kelpd::net {

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
    const std::optional<std::uint64_t> port = core::parse_u64(text);
    if (!port || *port == 0 || *port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

}  // namespace

std::optional<HostPort> split_host_port(std::string_view text) {
    HostPort out;
    // Kept apart from out.port so that "host:" (a port text that is empty, refused) differs from
    // "host" (no port text, accepted).
    std::optional<std::string_view> port_text;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        out.host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
        if (!rest.empty()) port_text = rest.substr(1);
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        // A single colon can only set off a port; "::1" has two and falls to the last branch as a
        // bare address.
        const std::size_t colon = text.find(':');
        out.host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
    } else {
        out.host = text;
    }
    if (port_text && !(out.port = parse_port(*port_text))) return std::nullopt;
    return out;
}

std::string join_host_port(std::string_view host, std::optional<std::uint16_t> port) {
    std::string out = host.find(':') != std::string_view::npos ? core::str_cat("[", host, "]")
                                                               : std::string(host);
    if (port) out += core::str_cat(":", *port);
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        // Only A to Z change, whatever the locale, so multi-byte UTF-8 characters pass through
        // untouched.
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    });
    return out;
}

}  // namespace kelpd::net
