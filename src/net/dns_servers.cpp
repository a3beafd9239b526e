#include "net/dns_servers.h"

#include <arpa/inet.h>

#include <algorithm>

#include "core/text.h"
#include "net/system_property.h"

namespace kelpd::net {

namespace {

constexpr Ipv4 FALLBACKS[] = {{1, 1, 1, 1}, {8, 8, 8, 8}};

void add_unique(std::vector<Ipv4>& list, const Ipv4& a) {
    if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
}

}  // namespace

std::optional<Ipv4> parse_ipv4(std::string_view text) {
    if (text.size() > 15) return std::nullopt;
    // inet_pton accepts exactly the dotted-quad form (no octal, no short forms).
    const std::string copy(text);
    Ipv4 out{};
    if (::inet_pton(AF_INET, copy.c_str(), out.data()) != 1) return std::nullopt;
    return out;
}

std::vector<Ipv4> server_list(const std::vector<std::optional<std::string>>& outputs) {
    std::vector<Ipv4> list;
    for (const auto& out : outputs) {
        if (!out || !core::valid_utf8(*out)) continue;
        const std::optional<Ipv4> a = parse_ipv4(core::trim(*out));
        if (a && *a != Ipv4{0, 0, 0, 0}) add_unique(list, *a);
    }
    for (const Ipv4& a : FALLBACKS) add_unique(list, a);
    return list;
}

std::vector<Ipv4> current_servers() {
    return server_list({read_property("net.dns1"), read_property("net.dns2")});
}

}  // namespace kelpd::net
