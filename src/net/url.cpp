#include "net/url.h"

#include <algorithm>

#include "core/strcat.h"
#include "core/text.h"

namespace kelpd {

namespace {

bool scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '-' || c == '.';
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view without_fragment(std::string_view s) { return s.substr(0, s.find('#')); }

// "host[:port]" or "[v6][:port]" into `url`.
std::expected<void, std::string> parse_authority(std::string_view authority, Url& url) {
    if (authority.find('@') != std::string_view::npos) {
        return std::unexpected(std::string("user information in URLs is not supported"));
    }
    std::string_view port_text;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected(std::string("bad IPv6 host"));
        url.host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) {
            return std::unexpected(std::string("bad IPv6 host"));
        }
        if (!rest.empty()) port_text = rest.substr(1);
        if (rest == ":") return std::unexpected(std::string("empty port"));
    } else {
        const std::size_t colon = authority.rfind(':');
        url.host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            port_text = authority.substr(colon + 1);
            if (port_text.empty()) return std::unexpected(std::string("empty port"));
        }
    }
    if (url.host.empty()) return std::unexpected(std::string("no host"));
    if (!port_text.empty()) {
        const std::optional<std::uint64_t> port = parse_u64(port_text);
        if (!port || *port == 0 || *port > 65535) {
            return std::unexpected(cat("bad port ", port_text));
        }
        url.port = static_cast<std::uint16_t>(*port);
    }
    return {};
}

// Joins a relative path to the base target's directory; dot segments are left to the
// server.
std::string merge_path(std::string_view base_target, std::string_view relative) {
    std::string_view base_path = base_target.substr(0, base_target.find('?'));
    const std::size_t slash = base_path.rfind('/');
    return cat(base_path.substr(0, slash == std::string_view::npos ? 0 : slash + 1), relative);
}

}  // namespace

std::string Url::authority() const {
    const bool v6 = host.find(':') != std::string::npos;
    std::string out = v6 ? cat("[", host, "]") : host;
    if (port) out += cat(":", *port);
    return out;
}

std::uint16_t Url::port_or_default() const { return port ? *port : (scheme == "http" ? 80 : 443); }

std::expected<Url, std::string> parse_url(std::string_view text) {
    const std::size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0 ||
        !std::all_of(text.begin(), text.begin() + colon, scheme_char)) {
        return std::unexpected(cat("not an absolute URL: ", text));
    }
    Url url;
    url.scheme = lower(text.substr(0, colon));
    const std::string_view rest = without_fragment(text.substr(colon + 3));
    const std::size_t path_start = rest.find_first_of("/?");
    if (auto ok = parse_authority(rest.substr(0, path_start), url); !ok) {
        return std::unexpected(cat(ok.error(), " in URL: ", text));
    }
    if (path_start != std::string_view::npos) {
        url.target = rest.substr(path_start);
        if (url.target.starts_with('?')) url.target.insert(0, "/");
    }
    if (has_control_char(url.target) || url.target.find(' ') != std::string::npos) {
        return std::unexpected(cat("bad characters in URL: ", text));
    }
    return url;
}

std::expected<Url, std::string> resolve_reference(const Url& base, std::string_view location) {
    location = without_fragment(location);
    const std::size_t colon = location.find(':');
    const std::size_t first_slash = location.find('/');
    if (colon != std::string_view::npos && colon > 0 && colon < first_slash &&
        std::all_of(location.begin(), location.begin() + colon, scheme_char)) {
        return parse_url(location);
    }
    if (location.starts_with("//")) return parse_url(cat(base.scheme, ":", location));
    Url next = base;
    if (location.starts_with('/')) {
        next.target = location;
    } else if (location.starts_with('?')) {
        next.target = cat(base.target.substr(0, base.target.find('?')), location);
    } else {
        next.target = merge_path(base.target, location);
    }
    if (next.target.empty()) next.target = "/";
    if (has_control_char(next.target) || next.target.find(' ') != std::string::npos) {
        return std::unexpected(cat("bad characters in redirect: ", location));
    }
    return next;
}

}  // namespace kelpd
