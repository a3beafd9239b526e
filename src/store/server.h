// `kelpd-store serve`: the store endpoint over TLS on its own address, and the operator's
// page over plain HTTP on another (localhost by default). Threads share one event loop;
// each request takes a database connection of its own for its few statements.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "store/catalog.h"
#include "store/connection.h"

namespace kelpd::store {

struct Address {
    std::string host;
    std::uint16_t port = 0;
};

struct ServeOptions {
    std::string database;
    Address listen;
    std::string cert_file;  // the chain, server certificate first
    std::string key_file;
    std::optional<Address> page = Address{"127.0.0.1", 8380};
    std::string endpoint{DEFAULT_ENDPOINT};
    unsigned threads = 2;
    std::size_t max_connections = 4096;
    std::int64_t max_units = UNITS_KEPT;
    ConnectionLimits limits;
};

// Runs until SIGTERM or SIGINT; SIGHUP reloads the certificate and key. The exit status.
int serve_store(const ServeOptions& options);

// "HOST:PORT", "[v6]:PORT".
std::optional<Address> parse_address(std::string_view text);

}  // namespace kelpd::store
