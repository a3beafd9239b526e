// Just enough of URLs for the HTTPS agent: absolute "scheme://host[:port][/path][?query]"
// and the redirect targets that are resolved against one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kelpd::net {

struct Url {
    std::string scheme;  // lower case
    std::string host;    // as written, an IPv6 literal without its brackets
    std::optional<std::uint16_t> port;
    std::string target = "/";  // path and query; never empty, no fragment

    // "host" or "[v6]", with ":port" when one was given: the Host header's form.
    std::string authority() const;
    std::uint16_t port_or_default() const;
};

// Fails with a text naming what is wrong (no scheme, no host, a bad port, user info).
std::expected<Url, std::string> parse_url(std::string_view text);

// A Location header's target relative to `base`: absolute, "//authority/...", "/path" or a
// path relative to the base's directory.
std::expected<Url, std::string> resolve_reference(const Url& base, std::string_view location);

}  // namespace kelpd::net
