// One client connection of the store's servers, TLS or plain: requests read with bounds on
// head and body, each request answered within a time limit, and a client that stalls
// told so (408) when it had begun a request, or dropped when it had not.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "store/store_request.h"

namespace kelpd::store {

using tcp = boost::asio::ip::tcp;
namespace ssl = boost::asio::ssl;

struct ConnectionLimits {
    std::chrono::milliseconds request{10'000};  // from the first byte awaited to the last sent
    std::chrono::milliseconds refusal{2'000};   // to send a refusal before the connection closes
    std::size_t head_bytes = REQUEST_HEAD_MAX_BYTES;
    std::size_t body_bytes = REQUEST_BODY_MAX_BYTES;
};

using RequestHandler = std::function<Handled(const StoreHttpRequest&)>;

// One line per request (or refused connection attempt) for the log.
using RequestLog = std::function<void(const std::string& line)>;

struct ConnectionContext {
    ConnectionLimits limits;
    RequestHandler handle;
    RequestLog log;
    std::atomic<std::size_t> open{0};  // connections now open, for the server's bound
};

// Starts serving `socket`, whose executor must be a strand of its own; `tls` null for a
// plain connection. Lives until the connection closes.
void start_connection(tcp::socket socket, std::shared_ptr<ssl::context> tls,
                      ConnectionContext& context);

}  // namespace kelpd::store
