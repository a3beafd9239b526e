// "host[:port]" as URLs, proxy variables and NO_PROXY entries write it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelpd::net {

struct HostPort {
    std::string host;  // an IPv6 literal without its brackets
    std::optional<std::uint16_t> port;
};

// "host", "host:port", "[v6]", "[v6]:port", or a bare IPv6 address (more than one colon).
// Nothing for an unclosed bracket, text after it, or a port that is empty, not decimal,
// 0 or over 65535.
std::optional<HostPort> split_host_port(std::string_view text);

// The inverse: brackets around an IPv6 literal, ":port" when there is one.
std::string join_host_port(std::string_view host, std::optional<std::uint16_t> port);

std::string ascii_lower(std::string_view text);

}  // namespace kelpd::net
