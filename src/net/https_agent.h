// HttpsAgent: the one HTTP client of the program. HTTPS only (the first URL and every
// redirect), only the built-in roots trusted, names through `resolve` (prop_resolver.h),
// one time limit over the whole call, every status handed back as a reply.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/reply_bounds.h"

namespace kelpd::net {

struct HttpsReply {
    int status = 0;
    // The whole body, or the client's description of why it could not be read whole
    // (longer than 10,485,760 bytes, cut off, deadline).
    std::expected<std::string, std::string> body;
};

struct AgentConfig;

// A cheap copy: copies share the TLS set-up and may be used from several threads at once.
class HttpsAgent {
  public:
    explicit HttpsAgent(std::shared_ptr<const AgentConfig> config) : config_(std::move(config)) {}
    const AgentConfig& config() const { return *config_; }

  private:
    std::shared_ptr<const AgentConfig> config_;
};

// `limit` bounds each call (name resolution counts but is not cut short). Trusts the
// built-in roots; proxy settings are read from the environment now. Never fails.
HttpsAgent build_agent(std::chrono::seconds limit);

// For tests only (never called by kelpd itself): the same agent trusting the given DER
// roots instead.
HttpsAgent build_agent_trusting(std::chrono::seconds limit, std::vector<std::string> roots_der);

// POST with Content-Type "application/json; charset=utf-8"; a failure is the client's
// text. 307 and 308 repeat the POST, 301, 302 and 303 continue with a GET.
std::expected<HttpsReply, std::string> post_json(const HttpsAgent& agent, std::string_view url,
                                                 std::string_view json_body);

}  // namespace kelpd::net
