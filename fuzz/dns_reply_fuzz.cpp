// The DNS reply reader on any datagram (the ID is taken from the datagram itself, so that
// the reader gets past the header), and the query writer on the same bytes as a host name.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "fuzz_check.h"
#include "net/dns_message.h"

using namespace kelpd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);
    const std::uint16_t id = size >= 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 0;
    const net::DnsReply reply = net::read_reply(datagram, id);
    if (reply.kind != net::DnsReply::ANSWERED) check(reply.addresses.empty());
    // Every address is the data of a record of at least 15 bytes (1-byte name + 10 + 4).
    if (!reply.addresses.empty()) check(12 + 15 * reply.addresses.size() <= size);
    if (reply.kind == net::DnsReply::ANSWERED)
        check(size >= 12 && (data[2] & 0x80) && !(data[3] & 0x0f));

    const std::string_view host(reinterpret_cast<const char*>(data), size);
    if (const auto name = net::query_name(host)) {
        const std::string query = net::build_query(*name, id);
        check(query.size() == name->size() + 18);
        check(name->size() <= 253 && !name->empty());
    }
    return 0;
}
