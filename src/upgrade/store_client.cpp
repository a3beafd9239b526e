#include "upgrade/store_client.h"

#include "core/settings.h"
#include "core/strcat.h"
#include "upgrade/store_messages.h"

namespace kelpd::upgrade {

StoreAccess shipped_store() { return {core::store_url(), net::build_agent}; }

std::expected<PatchSet, std::string> store_outcome(
    const std::expected<net::HttpsReply, std::string>& reply) {
    if (!reply) return std::unexpected(core::str_cat("request failed: ", reply.error()));
    if (reply->status != 200)
        return std::unexpected(core::str_cat("store answered ", reply->status));
    if (!reply->body) return std::unexpected(core::str_cat("bad response: ", reply->body.error()));
    auto set = read_store_reply(*reply->body);
    if (!set) return std::unexpected(core::str_cat("bad response: ", set.error()));
    return set;
}

std::expected<PatchSet, std::string> fetch_patch_set(std::string_view unit,
                                                     const StoreAccess& store) {
    // Checked here as well as by the agent, so that nothing at all is built or sent.
    if (!store.url.starts_with("https://")) {
        return std::unexpected("refusing a non-HTTPS store URL");
    }
    const net::HttpsAgent agent = store.build_agent(STORE_LIMIT);
    return store_outcome(net::post_json(agent, store.url, store_request_body(unit)));
}

}  // namespace kelpd::upgrade
