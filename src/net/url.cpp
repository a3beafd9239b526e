#include "net/url.h"

#include <algorithm>

#include "core/strcat.h"
#include "core/text.h"
#include "net/host_port.h"

namespace kelpd::net {

namespace {

bool scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

std::string_view without_fragment(std::string_view s) { return s.substr(0, s.find('#')); }

bool bad_target(std::string_view target) {
    return core::has_control_char(target) || target.find(' ') != std::string_view::npos;
}

// Joins a relative path to the base target's directory; dot segments are left to the
// server.
std::string merge_path(std::string_view base_target, std::string_view relative) {
    std::string_view base_path = base_target.substr(0, base_target.find('?'));
    const std::size_t slash = base_path.rfind('/');
    return core::str_cat(base_path.substr(0, slash == std::string_view::npos ? 0 : slash + 1),
                         relative);
}

}  // namespace

std::string Url::authority() const { return join_host_port(host, port); }

// An exact comparison is enough for parsed URLs, as parse_url lower-cases the scheme.
std::uint16_t Url::port_or_default() const { return port ? *port : (scheme == "http" ? 80 : 443); }

std::expected<Url, std::string> parse_url(std::string_view text) {
    const std::size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0 ||
        !std::all_of(text.begin(), text.begin() + colon, scheme_char)) {
        return std::unexpected(core::str_cat("not an absolute URL: ", text));
    }
    Url url;
    url.scheme = ascii_lower(text.substr(0, colon));
    const std::string_view rest = without_fragment(text.substr(colon + 3));
    const std::size_t path_start = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, path_start);
    if (authority.find('@') != std::string_view::npos) {
        return std::unexpected(core::str_cat("user information in URLs is not supported: ", text));
    }
    std::optional<HostPort> hp = split_host_port(authority);
    if (!hp || hp->host.empty())
        return std::unexpected(core::str_cat("bad host or port in URL: ", text));
    url.host = std::move(hp->host);
    url.port = hp->port;
    if (path_start != std::string_view::npos) {
        url.target = rest.substr(path_start);
        if (url.target.starts_with('?')) url.target.insert(0, "/");
    }
    if (bad_target(url.target)) {
        return std::unexpected(core::str_cat("bad characters in URL: ", text));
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
    if (location.starts_with("//")) return parse_url(core::str_cat(base.scheme, ":", location));
    Url next = base;
    if (location.starts_with('/')) {
        next.target = location;
    } else if (location.starts_with('?')) {
        next.target = core::str_cat(base.target.substr(0, base.target.find('?')), location);
    } else {
        next.target = merge_path(base.target, location);
    }
    if (next.target.empty()) next.target = "/";
    if (bad_target(next.target)) {
        return std::unexpected(core::str_cat("bad characters in redirect: ", location));
    }
    return next;
}

}  // namespace kelpd::net
