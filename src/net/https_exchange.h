// One request and its reply on one fresh connection (direct or through the proxy's
// CONNECT tunnel), inside the call's deadline.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/clock.h"
#include "net/agent_config.h"
#include "net/url.h"

namespace kelpd::net {

struct OutgoingRequest {
    bool post = true;  // else GET
    std::string body;  // sent with the JSON content type when `post`
};

struct RawReply {
    int status = 0;
    // The Location of a redirect (301, 302, 303, 307, 308); its body is not read.
    std::optional<std::string> location;
    std::expected<std::string, std::string> body;
};

inline constexpr std::string_view JSON_CONTENT_TYPE = "application/json; charset=utf-8";

// `url` must be https. Fails (with a text) up to and including the reply head.
std::expected<RawReply, std::string> exchange(const AgentConfig& config, const Url& url,
                                              const OutgoingRequest& request,
                                              core::MonoTime deadline);

}  // namespace kelpd::net
