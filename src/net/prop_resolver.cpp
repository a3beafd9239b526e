/*
 * Turns a URL's host into TCP endpoints. An address literal is answered without any query; a name
 * goes to the DNS servers in turn over UDP, and the first non-empty answer ends the search, so
 * answers of several servers are not merged. The host files are read when DNS gave nothing.
 * Failures inside the helpers become empty containers, which is why `resolve` has a single error
 * text for whatever went wrong.
 */
#include "net/prop_resolver.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "core/socket.h"
#include "core/unique_fd.h"
#include "net/dns_message.h"
#include "net/dns_servers.h"
#include "net/host_file.h"

namespace kelpd::net {

namespace {

using boost::asio::ip::address;
using boost::asio::ip::tcp;

constexpr std::uint16_t DNS_PORT = 53;
constexpr auto RECEIVE_TIMEOUT = std::chrono::seconds(3);
constexpr int MAX_DATAGRAMS = 4;
constexpr std::size_t REPLY_BUFFER = 1500;

// make_address takes no brackets, so "[::1]" is cut to "::1" first. Nothing means that `host` has
// to be looked up as a name.
std::optional<address> literal_address(std::string_view host) {
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);
    boost::system::error_code ec;
    const address a = boost::asio::ip::make_address(host, ec);
    if (ec) return std::nullopt;
    return a;
}

core::UniqueFd connected_udp(const Ipv4& server) {
    core::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(DNS_PORT);
    std::copy(server.begin(), server.end(), reinterpret_cast<std::uint8_t*>(&remote.sin_addr));
    // The zero port in `local` lets the kernel pick one. Connecting the socket makes the kernel
    // drop datagrams from any address or port other than the server's.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        !core::set_receive_timeout(fd.get(), RECEIVE_TIMEOUT) ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        return {};
    }
    return fd;
}

// The A records one server gives for `name`; empty on any failure.
std::vector<Ipv4> ask_server(const Ipv4& server, std::string_view name) {
    const std::uint16_t id = next_query_id();
    const std::string query = build_query(name, id);
    const core::UniqueFd fd = connected_udp(server);
    if (!fd || ::send(fd.get(), query.data(), query.size(), MSG_NOSIGNAL) !=
                   static_cast<ssize_t>(query.size())) {
        return {};
    }
    // A datagram that is not ANSWERED is skipped and the next one awaited. A timeout makes recv
    // fail and gives up this server at once, so a silent server costs 3 s rather than 4 times
    // that.
    for (int i = 0; i < MAX_DATAGRAMS; ++i) {
        std::array<std::uint8_t, REPLY_BUFFER> buf{};
        ssize_t n;
        while ((n = ::recv(fd.get(), buf.data(), buf.size(), 0)) < 0 && errno == EINTR) {
        }
        if (n < 0) return {};
        const DnsReply reply = read_reply({buf.data(), static_cast<std::size_t>(n)}, id);
        if (reply.kind == DnsReply::ANSWERED) return reply.addresses;
    }
    return {};
}

std::vector<tcp::endpoint> with_port(const std::vector<address>& addresses, std::uint16_t port) {
    std::vector<tcp::endpoint> out;
    for (const address& a : addresses) {
        if (out.size() == MAX_ADDRESSES) break;
        out.emplace_back(a, port);
    }
    return out;
}

std::vector<address> ask_servers(std::string_view host) {
    const std::optional<std::string> name = query_name(host);
    const std::vector<Ipv4> servers = current_servers();
    // A name that cannot be queried skips DNS only; `resolve` still tries the host files.
    if (!name) return {};
    for (const Ipv4& server : servers) {
        const std::vector<Ipv4> found = ask_server(server, *name);
        if (found.empty()) continue;
        std::vector<address> out;
        for (const Ipv4& a : found) out.emplace_back(boost::asio::ip::address_v4(a));
        return out;
    }
    return {};
}

}  // namespace

std::expected<std::vector<tcp::endpoint>, std::string> resolve(std::string_view scheme,
                                                               std::string_view host,
                                                               std::optional<std::uint16_t> port) {
    if (host.empty()) return std::unexpected(std::string(HOST_NOT_FOUND_TEXT));
    const std::uint16_t p = port ? *port : (scheme == "http" ? 80 : 443);
    if (const auto literal = literal_address(host)) return with_port({*literal}, p);

    std::vector<address> found = ask_servers(host);
    if (found.empty()) found = hosts_lookup(host);
    if (found.empty()) return std::unexpected(std::string(HOST_NOT_FOUND_TEXT));
    return with_port(found, p);
}

}  // namespace kelpd::net
