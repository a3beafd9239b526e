// The one exchange with the store: POST {"unit": ...} to the store's URL, read "patches"
// from a 200 reply. Each call builds its own agent, so nothing carries over between runs.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "net/https_agent.h"
#include "upgrade/patch_set.h"

namespace kelpd::upgrade {

inline constexpr std::chrono::seconds STORE_LIMIT{30};

// Where the store is and how to reach it. kelpd always uses shipped_store(); test
// drivers give an agent that trusts their own test authority.
struct StoreAccess {
    std::string url;
    std::function<net::HttpsAgent(std::chrono::seconds limit)> build_agent;
};

// The built-in STORE_URL and an agent trusting only the built-in roots.
StoreAccess shipped_store();

std::expected<PatchSet, std::string> fetch_patch_set(std::string_view unit,
                                                     const StoreAccess& store = shipped_store());

// The outcome of a POST as the store client reports it: "request failed: {}", "store
// answered {}" for any status but 200, "bad response: {}", or the patch set.
std::expected<PatchSet, std::string> store_outcome(
    const std::expected<net::HttpsReply, std::string>& reply);

}  // namespace kelpd::upgrade
