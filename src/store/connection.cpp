/*
 * Serves one client's HTTP requests in turn as a chain of callbacks: read, handle, write, then
 * read again while the reply keeps the connection alive. One timer runs beside the chain; on
 * expiry it cancels the socket's work, and the handler of the cancelled step decides how to end.
 * Pending callbacks hold shared pointers to the connection, which is destroyed once none is left.
 * They share flags and buffers without a lock, so they rely on the socket's strand.
 */
#include "store/connection.h"

#include <boost/beast/core/stream_traits.hpp>

#include "core/escape.h"
#include "core/strcat.h"

namespace kelpd::store {

namespace {

namespace beast = boost::beast;
using boost::system::error_code;

template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
  public:
    // `tls...` is *keep for a TLS stream, nothing for a plain one.
    template <class... TlsContext>
    Connection(ConnectionContext& context, std::string peer, tcp::socket socket,
               std::shared_ptr<ssl::context> keep, TlsContext&... tls)
        : context_(context),
          peer_(std::move(peer)),
          timer_(socket.get_executor()),
          keep_(std::move(keep)),
          stream_(std::move(socket), tls...) {
        // Counted until the destructor runs, once the last callback lets go, not until close().
        ++context_.open;
    }
    ~Connection() { --context_.open; }

    void start() {
        // Armed before the handshake, so the handshake and the first request share one limit.
        arm(context_.limits.request);
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            read_request();
        } else {
            stream_.async_handshake(ssl::stream_base::server,
                                    [self = this->shared_from_this()](error_code ec) {
                                        if (ec || self->timed_out_) return self->close();
                                        self->read_request();
                                    });
        }
    }

  private:
    tcp::socket& socket() { return beast::get_lowest_layer(stream_); }

    // A first expiry only sets timed_out_ and cancels; the aborted read or write then completes
    // and its handler acts on the flag. Once final_ is set, expiry closes outright.
    void arm(std::chrono::milliseconds limit) {
        timer_.expires_after(limit);
        timer_.async_wait([self = this->shared_from_this()](error_code ec) {
            if (ec) return;  // re-armed or closed
            self->timed_out_ = true;
            if (self->final_) return self->close();
            error_code ignored;
            self->socket().cancel(ignored);
        });
    }

    void read_request() {
        // A parser takes one message only. buffer_ is kept, as it may already hold the start of a
        // pipelined request.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(context_.limits.head_bytes));
        parser_->body_limit(context_.limits.body_bytes);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(error_code ec) {
        const bool begun = parser_->got_some() || buffer_.size() > 0;
        // Tested ahead of ec: the cancelled read reports an abort, which would otherwise be
        // answered with 400. A client that sent just "GE" gets 408.
        if (timed_out_) {
            if (!begun) return close();
            return refuse(408, "the request took too long");
        }
        if (ec == http::error::body_limit) {
            return refuse(413,
                          core::str_cat("the body is over ", context_.limits.body_bytes, " bytes"));
        }
        if (ec == http::error::header_limit) return refuse(431, "the request head is too long");
        if (ec) {
            // end_of_stream is a client closing between requests; one that closes partway through
            // a message gets the 400.
            if (!begun || ec == http::error::end_of_stream) return close();
            return refuse(400, "malformed HTTP request");
        }
        const auto request = parser_->release();
        auto handled = context_.handle(request);
        handled.reply.keep_alive(request.keep_alive());
        // Logged before send, which moves the reply away.
        log(core::str_cat(http::to_string(request.method()), " ", core::escaped(request.target())),
            handled.reply.result_int(), handled.note);
        send(std::move(handled.reply));
    }

    // The reply to a request that could not be read whole; the connection ends after it.
    void refuse(unsigned status, const std::string& why) {
        log("-", status, why);
        auto reply = error_reply(status, why);
        reply.keep_alive(false);
        // Set before the write starts, so its handler closes whatever the outcome. By default a
        // stalled request is refused after 10 s and the connection ends within about 2 s more.
        final_ = true;
        timed_out_ = false;
        arm(context_.limits.refusal);
        send(std::move(reply));
    }

    void send(StoreHttpReply reply) {
        // async_write refers to the message until it completes, so the reply must live in a
        // member.
        reply_ = std::move(reply);
        http::async_write(
            stream_, reply_, [self = this->shared_from_this()](error_code ec, std::size_t) {
                if (ec || self->timed_out_ || self->final_ || !self->reply_.keep_alive()) {
                    return self->close();
                }
                // This limit also covers the wait for the next request's first byte, so an idle
                // client is dropped.
                self->arm(self->context_.limits.request);
                self->read_request();
            });
    }

    void log(std::string_view request, unsigned status, std::string_view note) {
        context_.log(
            core::str_cat(peer_, " ", request, " ", status, note.empty() ? "" : " ", note));
    }

    void close() {
        error_code ignored;
        // The pending wait holds a shared pointer too; left running, it would keep the connection
        // counted as open until expiry.
        timer_.cancel();
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
    }

    ConnectionContext& context_;
    std::string peer_;
    boost::asio::steady_timer timer_;
    // The connection keeps its TLS context alive across a reload of the certificate.
    std::shared_ptr<ssl::context> keep_;
    Stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    StoreHttpReply reply_;
    bool timed_out_ = false;
    bool final_ = false;
};

std::string peer_of(const tcp::socket& socket) {
    error_code ec;
    const auto end = socket.remote_endpoint(ec);
    if (ec) return "?";
    const auto address = end.address();
    return address.is_v6() ? core::str_cat("[", address.to_string(), "]:", end.port())
                           : core::str_cat(address.to_string(), ":", end.port());
}

}  // namespace

void start_connection(tcp::socket socket, std::shared_ptr<ssl::context> tls,
                      ConnectionContext& context) {
    std::string peer = peer_of(socket);
    if (tls) {
        // The callbacks begun by start() own the connection from here on.
        std::make_shared<Connection<ssl::stream<tcp::socket>>>(context, std::move(peer),
                                                               std::move(socket), tls, *tls)
            ->start();
    } else {
        std::make_shared<Connection<tcp::socket>>(context, std::move(peer), std::move(socket),
                                                  nullptr)
            ->start();
    }
}

}  // namespace kelpd::store
