// The load of bench/store_bench.py: many units asking a store at once over TLS, on kept
// connections or each request on a new one (a unit's run makes a new one every time).
// Prints one JSON line: requests, errors, statuses, requests per second, latencies.
//
//   store_load PORT SNI TARGET UNITS CONNECTIONS SECONDS keep|new THREADS
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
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
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    unsigned short port;
    std::string sni, target;
    int units, connections;
    double seconds;
    bool keep;
};

struct Tally {
    std::vector<double> micros;
    std::map<unsigned, long> statuses;
    long errors = 0;
};

using Stream = beast::ssl_stream<beast::tcp_stream>;

asio::awaitable<void> client(const Options& o, ssl::context& tls, Clock::time_point end, int seed,
                             Tally& tally) {
    auto executor = co_await asio::this_coro::executor;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, o.units - 1);
    const tcp::endpoint store(asio::ip::make_address("127.0.0.1"), o.port);
    std::optional<Stream> stream;
    beast::flat_buffer buffer;
    while (Clock::now() < end) {
        const auto start = Clock::now();
        try {
            if (!stream) {
                stream.emplace(executor, tls);
                SSL_set_tlsext_host_name(stream->native_handle(), o.sni.c_str());
                co_await beast::get_lowest_layer(*stream).async_connect(store, asio::use_awaitable);
                beast::get_lowest_layer(*stream).socket().set_option(tcp::no_delay(true));
                co_await stream->async_handshake(ssl::stream_base::client, asio::use_awaitable);
                buffer.clear();
            }
            http::request<http::string_body> request{http::verb::post, o.target, 11};
            request.set(http::field::host, o.sni);
            request.set(http::field::content_type, "application/json; charset=utf-8");
            request.body() = "{\"unit\":\"HU-" + std::to_string(pick(random)) + "\"}";
            request.keep_alive(o.keep);
            request.prepare_payload();
            co_await http::async_write(*stream, request, asio::use_awaitable);
            http::response<http::string_body> reply;
            co_await http::async_read(*stream, buffer, reply, asio::use_awaitable);
            tally.micros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            ++tally.statuses[reply.result_int()];
            if (!o.keep || !reply.keep_alive()) {
                beast::error_code ignored;
                beast::get_lowest_layer(*stream).socket().close(ignored);
                stream.reset();
            }
        } catch (const std::exception&) {
            ++tally.errors;
            stream.reset();
        }
    }
}

double percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    const auto at = static_cast<std::size_t>(p * (v.size() - 1));
    std::nth_element(v.begin(), v.begin() + at, v.end());
    return v[at];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fputs(
            "usage: store_load PORT SNI TARGET UNITS CONNECTIONS SECONDS keep|new "
            "THREADS\n",
            stderr);
        return 2;
    }
    const Options o{static_cast<unsigned short>(std::atoi(argv[1])),
                    argv[2],
                    argv[3],
                    std::atoi(argv[4]),
                    std::atoi(argv[5]),
                    std::atof(argv[6]),
                    std::string(argv[7]) == "keep"};
    ssl::context tls(ssl::context::tls_client);
    tls.set_verify_mode(ssl::verify_none);  // only ever the local store under test
    // A unit's run starts afresh: no session is resumed.
    SSL_CTX_set_session_cache_mode(tls.native_handle(), SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(tls.native_handle(), SSL_OP_NO_TICKET);
    const int threads = std::max(1, std::atoi(argv[8]));
    asio::io_context io(threads);
    std::vector<Tally> tallies(o.connections);
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(o.seconds));
    for (int i = 0; i < o.connections; ++i) {
        asio::co_spawn(io, client(o, tls, end, i + 1, tallies[i]), asio::detached);
    }
    {
        // Each client is one coroutine: its tally is only ever touched by itself.
        std::vector<std::jthread> pool;
        for (int i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
        io.run();
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    Tally all;
    for (auto& t : tallies) {
        all.micros.insert(all.micros.end(), t.micros.begin(), t.micros.end());
        all.errors += t.errors;
        for (auto [s, n] : t.statuses) all.statuses[s] += n;
    }
    std::string statuses;
    for (auto [s, n] : all.statuses) {
        statuses +=
            (statuses.empty() ? "" : ",") + ("\"" + std::to_string(s) + "\":" + std::to_string(n));
    }
    const double requests = static_cast<double>(all.micros.size());
    std::printf(
        "{\"requests\":%.0f,\"errors\":%ld,\"statuses\":{%s},\"rps\":%.1f,\"p50_us\":%.0f,"
        "\"p99_us\":%.0f}\n",
        requests, all.errors, statuses.c_str(), requests / elapsed, percentile(all.micros, 0.5),
        percentile(all.micros, 0.99));
    return 0;
}
