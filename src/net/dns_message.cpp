#include "net/dns_message.h"

#include <time.h>
#include <unistd.h>

namespace kelpd::net {

namespace {

constexpr std::size_t HEADER_SIZE = 12;
constexpr std::size_t MAX_NAME = 253;
constexpr std::size_t MAX_LABEL = 63;

bool label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool valid_label(std::string_view label) {
    if (label.empty() || label.size() > MAX_LABEL) return false;
    for (char c : label) {
        if (!label_char(c)) return false;
    }
    return true;
}

void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xff));
}

std::uint16_t get_u16(std::span<const std::uint8_t> d, std::size_t at) {
    // The caller has to make sure that at + 1 is inside the data.
    return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]);
}

// Moves `at` past the name there; pointers end a name and are never followed.
bool skip_name(std::span<const std::uint8_t> d, std::size_t& at) {
    for (;;) {
        if (at >= d.size()) return false;
        const std::uint8_t len = d[at];
        // The top two bits of a length byte tell its kind: 00 is a label of up to 63 bytes, 11 a
        // two-byte pointer. Every round that goes on moves forward, so the loop ends on any input.
        switch (len >> 6) {
            case 0:
                ++at;
                if (len == 0) return true;
                // May land past the end; the check at the top of the loop catches that before the
                // next read.
                at += len;
                break;
            case 3:
                if (at + 2 > d.size()) return false;
                at += 2;
                return true;
            default:
                return false;
        }
    }
}

}  // namespace

std::optional<std::string> query_name(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty() || host.size() > MAX_NAME) return std::nullopt;
    std::string_view rest = host;
    for (;;) {
        const std::size_t dot = rest.find('.');
        // Without a dot, substr takes all that is left. Two dots in a row or a leading one give an
        // empty label, which is refused.
        if (!valid_label(rest.substr(0, dot))) return std::nullopt;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return std::string(host);
}

std::string build_query(std::string_view name, std::uint16_t id) {
    std::string q;
    // 12 bytes of header, the first length byte, the closing zero, and 4 for type and class. Each
    // dot gives its place to the next length byte, so "ab.C" needs 4 + 18 = 22.
    q.reserve(name.size() + 18);
    put_u16(q, id);
    put_u16(q, 0x0100);  // standard query, recursion desired
    put_u16(q, 1);       // QDCOUNT
    put_u16(q, 0);
    put_u16(q, 0);
    put_u16(q, 0);
    std::string_view rest = name;
    for (;;) {
        const std::size_t dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        // At most 63 for a name from query_name, so the top two bits stay clear and the byte
        // cannot read as a pointer.
        q.push_back(static_cast<char>(label.size()));
        q.append(label);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    q.push_back('\0');
    put_u16(q, 1);  // QTYPE A
    put_u16(q, 1);  // QCLASS IN
    return q;
}

std::uint16_t next_query_id() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t ns = now.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(now.tv_nsec);
    const std::uint64_t pid = static_cast<std::uint64_t>(::getpid());
    return static_cast<std::uint16_t>(pid ^ (ns >> 16) ^ ns);
}

DnsReply read_reply(std::span<const std::uint8_t> d, std::uint16_t id) {
    // The size check comes first, as the reads of the ID, the flags and the counts depend on it.
    if (d.size() < HEADER_SIZE || get_u16(d, 0) != id) return {};
    const std::uint8_t flags_hi = d[2];
    const std::uint8_t flags_lo = d[3];
    const bool response = flags_hi & 0x80;
    const bool truncated = flags_hi & 0x02;
    const int rcode = flags_lo & 0x0f;
    if (!response || truncated || rcode != 0) return {};

    const std::uint16_t questions = get_u16(d, 4);
    const std::uint16_t answers = get_u16(d, 6);
    const DnsReply malformed{DnsReply::MALFORMED, {}};
    std::size_t at = HEADER_SIZE;
    for (int i = 0; i < questions; ++i) {
        // The 4 bytes after the name are the question's type and class.
        if (!skip_name(d, at) || at + 4 > d.size()) return malformed;
        at += 4;
    }
    DnsReply reply{DnsReply::ANSWERED, {}};
    for (int i = 0; i < answers; ++i) {
        // Fixed part of a record: type 2, class 2, time to live 4, data length 2, which makes 10
        // bytes and puts the length at offset 8.
        if (!skip_name(d, at) || at + 10 > d.size()) return malformed;
        const std::uint16_t type = get_u16(d, at);
        const std::uint16_t klass = get_u16(d, at + 2);
        const std::uint16_t length = get_u16(d, at + 8);
        at += 10;
        // Returns the empty malformed reply, so addresses collected from earlier records are
        // dropped.
        if (at + length > d.size()) return malformed;
        if (type == 1 && klass == 1 && length == 4) {
            reply.addresses.push_back({d[at], d[at + 1], d[at + 2], d[at + 3]});
        }
        // Records that are not type A, such as a CNAME ahead of the addresses, are stepped over by
        // their length.
        at += length;
    }
    return reply;
}

}  // namespace kelpd::net
