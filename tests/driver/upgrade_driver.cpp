// Test-only driver: upgrade runs and retry rounds from a real process on the simulated
// head unit, against a test store whose authority the test names. Never shipped: kelpd
// itself only ever trusts its built-in roots.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/dispatch.h"
#include "testing/pem_roots.h"
#include "upgrade/upgrade_retry_step.h"
#include "upgrade/upgrade_run.h"

using namespace kelpd;

namespace {

// The retry's minute, shortened so that a test sees several rounds.
constexpr std::uint64_t MINUTE_DIVISOR = 600;

upgrade::StoreAccess test_store(const char* url, const char* roots_pem) {
    return {url, [roots = testkit::read_pem_roots(roots_pem)](std::chrono::seconds limit) {
                return net::build_agent_trusting(limit, roots);
            }};
}

int run_once(const upgrade::StoreAccess& store) {
    const auto run = upgrade::run_upgrade(store);
    if (!run) {
        std::fprintf(stderr, "failed: %s\n", run.error().c_str());
        return 1;
    }
    std::puts("ok");
    return 0;
}

void retry_rounds(int rounds, const upgrade::StoreAccess& store) {
    const core::Clock clock{
        core::mono_now, [](std::chrono::milliseconds ms) { core::sleep_ms(ms / MINUTE_DIVISOR); }};
    const upgrade::UpgradeRetryHooks hooks{upgrade::upgrade_wanted,
                                           [&store] { return upgrade::run_upgrade(store); }};
    for (int i = 0; i < rounds; ++i) upgrade::upgrade_retry_step(clock, hooks);
}

}  // namespace

int main(int argc, char** argv) {
    core::common_start_up();
    const std::string_view word = argc > 1 ? argv[1] : "";
    if (word == "run" && argc == 4) return run_once(test_store(argv[2], argv[3]));
    if (word == "retry" && argc == 5) {
        retry_rounds(std::atoi(argv[2]), test_store(argv[3], argv[4]));
        return 0;
    }
    std::fputs("usage: upgrade_driver run URL ROOTS.pem | retry ROUNDS URL ROOTS.pem\n", stderr);
    return 2;
}
