// Test-only driver: name resolution and JSON posts from a real process on the simulated
// head unit, trusting a test authority where the test gives one. Never shipped.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatch.h"
#include "net/https_agent.h"
#include "net/prop_resolver.h"
#include "testing/pem_roots.h"

using namespace kelpd;
using kelpd::testkit::read_pem_roots;

namespace {

int do_resolve(std::string_view scheme, std::string_view host, const char* port) {
    std::optional<std::uint16_t> p;
    if (port) p = static_cast<std::uint16_t>(std::atoi(port));
    const auto found = net::resolve(scheme, host, p);
    if (!found) {
        std::printf("failure %s\n", found.error().c_str());
        return 1;
    }
    for (const auto& e : *found) std::printf("%s %u\n", e.address().to_string().c_str(), e.port());
    return 0;
}

int do_post(std::chrono::seconds limit, std::string_view url, std::string_view body,
            const char* roots) {
    const net::HttpsAgent agent =
        roots ? net::build_agent_trusting(limit, read_pem_roots(roots)) : net::build_agent(limit);
    const auto reply = net::post_json(agent, url, body);
    if (!reply) {
        std::printf("failure %s\n", reply.error().c_str());
        return 1;
    }
    std::printf("reply %d\n", reply->status);
    if (reply->body) {
        std::printf("body %zu\n", reply->body->size());
        std::fwrite(reply->body->data(), 1, reply->body->size(), stdout);
    } else {
        std::printf("body-error %s\n", reply->body.error().c_str());
    }
    return 0;
}

// Runs `call` n times; prints the median and the fastest in microseconds.
template <class Call>
int time_calls(int n, Call call) {
    std::vector<double> us;
    for (int i = 0; i < n; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // One failed call ends the run with 1 and no figures, so printed times cover successful
        // calls only.
        if (!call()) return 1;
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(us.begin(), us.end());
    // With the samples sorted, 5 of them give index 2, the middle one; 4 also give index 2, the
    // upper of the middle two.
    std::printf("median_us %.0f min_us %.0f\n", us[us.size() / 2], us.front());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    core::common_start_up();
    const std::string_view word = argc > 1 ? argv[1] : "";
    if (word == "resolve" && (argc == 4 || argc == 5)) {
        return do_resolve(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    }
    if (word == "post" && (argc == 5 || argc == 6)) {
        return do_post(std::chrono::seconds(std::atoi(argv[2])), argv[3], argv[4],
                       argc == 6 ? argv[5] : nullptr);
    }
    if (word == "time-resolve" && argc == 4) {
        return time_calls(std::atoi(argv[2]),
                          [&] { return net::resolve("https", argv[3], {}).has_value(); });
    }
    if (word == "time-post" && argc == 6) {
        const net::HttpsAgent agent =
            net::build_agent_trusting(std::chrono::seconds(30), read_pem_roots(argv[5]));
        return time_calls(std::atoi(argv[2]), [&] {
            const auto r = net::post_json(agent, argv[3], argv[4]);
            return r && r->status == 200 && r->body;
        });
    }
    std::fputs(
        "usage: net_driver resolve SCHEME HOST [PORT] | post LIMIT_SECS URL JSON [ROOTS.pem]\n"
        "       | time-resolve N HOST | time-post N URL JSON ROOTS.pem\n",
        stderr);
    return 2;
}
