// What an HttpsAgent holds: fixed when it is built, shared by its copies.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <chrono>

#include "net/proxy.h"

namespace kelpd::net {

struct AgentConfig {
    std::chrono::seconds limit{0};
    mutable boost::asio::ssl::context tls{boost::asio::ssl::context::tls_client};
    ProxySettings proxy;
};

}  // namespace kelpd::net
