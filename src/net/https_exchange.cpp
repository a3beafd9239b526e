#include "net/https_exchange.h"

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>

#include "core/constants.h"
#include "core/strcat.h"
#include "core/unique_fd.h"
#include "core/version.h"
#include "net/host_port.h"
#include "net/prop_resolver.h"
#include "net/reply_bounds.h"
#include "net/tls_context.h"

namespace kelpd::net {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Asio opens its sockets without close-on-exec: this one is close-on-exec from its
// creation, so that no program another thread starts meanwhile keeps the connection.
error_code open_close_on_exec(tcp::socket& socket, const tcp& protocol) {
    core::UniqueFd fd(::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol()));
    if (!fd) return error_code(errno, asio::error::get_system_category());
    error_code ec;
    socket.assign(protocol, fd.get(), ec);
    if (!ec) fd.release();
    return ec;
}

// The CONNECT target always names the port.
std::string host_and_port(const Url& url) {
    return join_host_port(url.host, url.port_or_default());
}

class Connection {
  public:
    Connection(const AgentConfig& config, core::MonoTime deadline)
        : config_(config), deadline_(deadline), stream_(ioc_, config.tls) {}

    std::expected<void, std::string> open(const Url& url) {
        const auto& proxy = config_.proxy;
        if (proxy.proxy && !bypasses_proxy(proxy.no_proxy, url.host, url.port_or_default())) {
            if (auto ok = connect("http", proxy.proxy->host, proxy.proxy->port,
                                  core::str_cat("proxy ", proxy.proxy->authority()));
                !ok) {
                return ok;
            }
            if (auto ok = tunnel(url); !ok) return ok;
        } else if (auto ok = connect(url.scheme, url.host, url.port, url.authority()); !ok) {
            return ok;
        }
        return handshake(url);
    }

    std::expected<RawReply, std::string> send(const Url& url, const OutgoingRequest& request) {
        http::request<http::string_body> req{request.post ? http::verb::post : http::verb::get,
                                             url.target, 11};
        req.set(http::field::host, url.authority());
        req.set(http::field::user_agent, core::str_cat("kelpd/", core::program_version()));
        req.set(http::field::accept, "*/*");
        if (request.post) {
            req.set(http::field::content_type, JSON_CONTENT_TYPE);
            req.body() = request.body;
        }
        req.prepare_payload();
        if (const error_code ec = wait([&](auto done) { http::async_write(stream_, req, done); })) {
            return std::unexpected(failure(core::str_cat("sending the request to ", url.host), ec));
        }

        std::optional<ReplyParser> parser;
        const auto head = read_final_head(parser, url);
        if (!head) return std::unexpected(head.error());

        RawReply reply;
        reply.status = static_cast<int>(parser->get().result_int());
        const auto location = parser->get().find(http::field::location);
        if (is_redirect(reply.status) && location != parser->get().end()) {
            reply.location = std::string(location->value());
            return reply;
        }
        reply.body = head->body_too_long ? body_limit_failure() : read_body(*parser);
        return reply;
    }

  private:
    using ReplyParser = http::response_parser<http::string_body>;

    struct FinalHead {
        bool body_too_long = false;  // a declared length over the limit: still a reply
    };

    // Interim heads (100 Continue, 103 Early Hints) come before the reply; they are read
    // past, all heads together within the one head limit. 101 would leave HTTP altogether.
    std::expected<FinalHead, std::string> read_final_head(std::optional<ReplyParser>& parser,
                                                          const Url& url) {
        std::size_t head_left = MAX_REPLY_HEAD;
        for (;;) {
            parser.emplace();
            parser->header_limit(static_cast<std::uint32_t>(head_left));
            parser->body_limit(MAX_REPLY_BODY);
            std::size_t head_bytes = 0;
            const error_code ec = wait([&](auto done) {
                http::async_read_header(stream_, buffer_, *parser,
                                        [&head_bytes, done](error_code e, std::size_t n) mutable {
                                            head_bytes = n;
                                            done(e);
                                        });
            });
            if (ec == http::error::header_limit) return head_limit_failure();
            const bool body_too_long = ec == http::error::body_limit && parser->is_header_done();
            if (ec && !body_too_long) {
                return std::unexpected(
                    failure(core::str_cat("reading the reply from ", url.host), ec));
            }
            const unsigned status = parser->get().result_int();
            if (status == 101) {
                return std::unexpected(
                    core::str_cat("the reply from ", url.host, " switched protocols"));
            }
            if (status >= 200 || status < 100) return FinalHead{body_too_long};
            head_left -= std::min(head_bytes, head_left);
            if (head_left == 0) return head_limit_failure();
        }
    }

    template <class Start>
    error_code wait(Start&& start) {
        std::optional<error_code> result;
        start([&result](error_code ec, auto&&...) { result = ec; });
        ioc_.restart();
        ioc_.run_for(deadline_ - core::mono_now());  // a length: mono_now() may run ahead
        if (result) return *result;
        // Out of time: closing the socket ends the pending operation.
        timed_out_ = true;
        error_code ignored;
        stream_.next_layer().close(ignored);
        ioc_.restart();
        ioc_.run();
        return asio::error::timed_out;
    }

    std::string failure(std::string_view what, const error_code& ec) const {
        if (timed_out_) return core::str_cat("time limit of ", config_.limit.count(), " s reached");
        return core::str_cat(what, " failed: ", ec.message());
    }

    std::expected<void, std::string> connect(std::string_view scheme, const std::string& host,
                                             std::optional<std::uint16_t> port,
                                             const std::string& what) {
        const auto endpoints = resolve(scheme, host, port);
        if (!endpoints) return std::unexpected(endpoints.error());
        if (const error_code ec = connect_any(*endpoints)) {
            return std::unexpected(failure(core::str_cat("connecting to ", what), ec));
        }
        return {};
    }

    // Each address in turn until one takes the connection; the last one's error if none
    // does.
    error_code connect_any(const std::vector<tcp::endpoint>& endpoints) {
        tcp::socket& socket = stream_.next_layer();
        // Stays the result when there is no endpoint to try.
        error_code ec = asio::error::not_found;
        for (const tcp::endpoint& endpoint : endpoints) {
            error_code ignored;
            // assign fails on a socket that is already open, and the next address may be of the
            // other family, so each attempt gets a new descriptor.
            socket.close(ignored);
            ec = open_close_on_exec(socket, endpoint.protocol());
            if (ec) continue;
            ec = wait([&](auto done) { socket.async_connect(endpoint, done); });
            // The deadline covers all addresses, so after a timeout the remaining ones have no
            // time left either.
            if (!ec || timed_out_) break;
        }
        return ec;
    }

    std::expected<void, std::string> tunnel(const Url& url) {
        const std::string target = host_and_port(url);
        http::request<http::empty_body> req{http::verb::connect, target, 11};
        req.set(http::field::host, target);
        req.set(http::field::user_agent, core::str_cat("kelpd/", core::program_version()));
        tcp::socket& socket = stream_.next_layer();
        const std::string what = core::str_cat("the proxy tunnel to ", target);
        if (const error_code ec = wait([&](auto done) { http::async_write(socket, req, done); })) {
            return std::unexpected(failure(what, ec));
        }
        http::response_parser<http::empty_body> parser;
        parser.skip(true);  // a CONNECT reply has no body
        parser.header_limit(MAX_REPLY_HEAD);
        if (const error_code ec =
                wait([&](auto done) { http::async_read_header(socket, buffer_, parser, done); })) {
            return std::unexpected(failure(what, ec));
        }
        const unsigned status = parser.get().result_int();
        if (status < 200 || status > 299) {
            return std::unexpected(
                core::str_cat("the proxy refused the tunnel to ", target, ": ", status));
        }
        buffer_.clear();
        return {};
    }

    std::expected<void, std::string> handshake(const Url& url) {
        if (auto ok = expect_host(stream_.native_handle(), url.host); !ok) return ok;
        const error_code ec =
            wait([&](auto done) { stream_.async_handshake(asio::ssl::stream_base::client, done); });
        if (!ec) return {};
        const std::string reason = verify_failure(stream_.native_handle());
        if (!reason.empty() && !timed_out_) {
            return std::unexpected(
                core::str_cat("certificate of ", url.host, " refused: ", reason));
        }
        return std::unexpected(failure(core::str_cat("TLS handshake with ", url.host), ec));
    }

    static std::unexpected<std::string> head_limit_failure() {
        return std::unexpected(core::str_cat("reply head over ", MAX_REPLY_HEAD, " bytes"));
    }

    static std::unexpected<std::string> body_limit_failure() {
        return std::unexpected(core::str_cat("reply body over ", MAX_REPLY_BODY, " bytes"));
    }

    std::expected<std::string, std::string> read_body(
        http::response_parser<http::string_body>& parser) {
        // need_eof is false for a body with a Content-Length or in chunks, so one of those cut
        // short stays a failure: 60 of 100 declared bytes are not passed off as whole.
        error_code ec = wait([&](auto done) { http::async_read(stream_, buffer_, parser, done); });
        // A peer that ends a body delimited by the end of the connection without TLS's
        // closing message: the body is still whole.
        if (ec == asio::ssl::error::stream_truncated && parser.need_eof()) parser.put_eof(ec);
        if (!ec && parser.is_done()) return std::move(parser.get().body());
        // Reached by bodies that declare no length beforehand, such as chunked ones; a declared
        // length over the limit was caught at the head.
        if (ec == http::error::body_limit) return body_limit_failure();
        return std::unexpected(failure("reading the reply body", ec));
    }

    const AgentConfig& config_;
    const core::MonoTime deadline_;
    // Declared before stream_, which is built on it and has to be destroyed first.
    asio::io_context ioc_;
    asio::ssl::stream<tcp::socket> stream_;
    boost::beast::flat_buffer buffer_;
    bool timed_out_ = false;
};

}  // namespace

std::expected<RawReply, std::string> exchange(const AgentConfig& config, const Url& url,
                                              const OutgoingRequest& request,
                                              core::MonoTime deadline) {
    Connection connection(config, deadline);
    if (auto ok = connection.open(url); !ok) return std::unexpected(ok.error());
    return connection.send(url, request);
}

}  // namespace kelpd::net
