// The two ends of a minimal DNS exchange over UDP: the type-A query for one host name and
// the reader of what comes back. No sockets here, so the reader can be fed anything.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelpd::net {

using Ipv4 = std::array<std::uint8_t, 4>;

// The host name as queried: every trailing "." removed. Nothing when what remains is
// empty, longer than 253 bytes, or has a label that is not 1 to 63 ASCII letters, digits
// and '-'.
std::optional<std::string> query_name(std::string_view host);

// Standard query, recursion desired, one question: `name` (from query_name), type A,
// class IN.
std::string build_query(std::string_view name, std::uint16_t id);

// The query ID of this process at this moment: pid ^ (ns >> 16) ^ ns, low 16 bits.
std::uint16_t next_query_id();

struct DnsReply {
    enum Kind {
        IGNORED,    // not a usable answer to our query: read the next datagram
        MALFORMED,  // claims to be one but runs past its end: read the next datagram
        ANSWERED,   // a complete answer; `addresses` may be empty
    };
    Kind kind = IGNORED;
    // The A records of class IN, in answer order.
    std::vector<Ipv4> addresses;
};

DnsReply read_reply(std::span<const std::uint8_t> datagram, std::uint16_t id);

}  // namespace kelpd::net
