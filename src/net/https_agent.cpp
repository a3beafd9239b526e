#include "net/https_agent.h"

#include "core/clock.h"
#include "core/strcat.h"
#include "net/builtin_roots.h"
#include "net/https_exchange.h"
#include "net/tls_context.h"

namespace kelpd::net {

namespace {

std::vector<std::string> builtin_roots_der() {
    std::vector<std::string> out;
    for (std::string_view der : builtin_roots()) out.emplace_back(der);
    return out;
}

// Statuses after which a POST goes on as a GET, as browsers and common clients do.
bool turns_into_get(int status) { return status == 301 || status == 302 || status == 303; }

}  // namespace

HttpsAgent build_agent_trusting(std::chrono::seconds limit, std::vector<std::string> roots_der) {
    start_tls_library();
    auto config = std::make_shared<AgentConfig>();
    config->limit = limit;
    configure_client(config->tls.native_handle(), roots_der);
    config->proxy = proxy_settings_from_environment();
    return HttpsAgent(std::move(config));
}

HttpsAgent build_agent(std::chrono::seconds limit) {
    return build_agent_trusting(limit, builtin_roots_der());
}

std::expected<HttpsReply, std::string> post_json(const HttpsAgent& agent, std::string_view url_text,
                                                 std::string_view json_body) {
    const AgentConfig& config = agent.config();
    const core::MonoTime deadline = core::mono_now() + config.limit;
    auto url = parse_url(url_text);
    if (!url) return std::unexpected(url.error());
    if (url->scheme != "https")
        return std::unexpected(core::str_cat("not an HTTPS URL: ", url_text));

    OutgoingRequest request{true, std::string(json_body)};
    for (int redirects = 0;; ++redirects) {
        auto reply = exchange(config, *url, request, deadline);
        if (!reply) return std::unexpected(reply.error());
        if (!reply->location) return HttpsReply{reply->status, std::move(reply->body)};
        if (redirects == MAX_REDIRECTS) {
            return std::unexpected(core::str_cat("more than ", MAX_REDIRECTS, " redirects"));
        }
        auto next = resolve_reference(*url, *reply->location);
        if (!next) return std::unexpected(next.error());
        if (next->scheme != "https") {
            return std::unexpected(
                core::str_cat("redirect to a non-HTTPS URL: ", *reply->location));
        }
        if (turns_into_get(reply->status)) request = {false, {}};
        url = std::move(next);
    }
}

}  // namespace kelpd::net
