// The floor of bench/store_bench.py: a minimal server that answers every request with one
// fixed reply over the same TLS as kelpd-store (same certificate, TLS 1.2 and 1.3, the
// same threads), and nothing else: no limits, no database, no log.
//
//   store_floor PORT CERT KEY REPLY_FILE THREADS
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without it
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

asio::awaitable<void> serve(tcp::socket socket, ssl::context& tls, const std::string& body) {
    try {
        beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls);
        co_await stream.async_handshake(ssl::stream_base::server, asio::use_awaitable);
        beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> request;
            co_await http::async_read(stream, buffer, request, asio::use_awaitable);
            http::response<http::string_body> reply{http::status::ok, request.version()};
            reply.set(http::field::content_type, "application/json");
            reply.body() = body;
            reply.keep_alive(request.keep_alive());
            reply.prepare_payload();
            co_await http::async_write(stream, reply, asio::use_awaitable);
            if (!reply.keep_alive()) break;
        }
        beast::get_lowest_layer(stream).socket().close();
    } catch (const std::exception&) {
    }
}

asio::awaitable<void> listen(tcp::acceptor& acceptor, ssl::context& tls, const std::string& body) {
    for (;;) {
        auto socket = co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()),
                                                     asio::use_awaitable);
        socket.set_option(tcp::no_delay(true));
        asio::co_spawn(socket.get_executor(), serve(std::move(socket), tls, body), asio::detached);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs("usage: store_floor PORT CERT KEY REPLY_FILE THREADS\n", stderr);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::ostringstream reply;
    reply << std::ifstream(argv[4]).rdbuf();
    const std::string body = reply.str();
    ssl::context tls(ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    tls.use_certificate_chain_file(argv[2]);
    tls.use_private_key_file(argv[3], ssl::context::pem);
    const int threads = std::atoi(argv[5]);
    asio::io_context io(threads);
    tcp::acceptor acceptor(
        io, {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(argv[1]))});
    asio::co_spawn(io, listen(acceptor, tls, body), asio::detached);
    std::fputs("serving\n", stderr);
    std::vector<std::jthread> pool;
    for (int i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
    io.run();
}
