// Tests only: waiting, with a bound, for something another thread or process brings about.
#pragma once

#include <chrono>
#include <thread>

namespace kelpd::testkit {

// The bound of a wait for what is bound to come: one that a sanitized build on a starved
// core still meets. Such a wait ends when its event comes, so the bound costs nothing.
inline constexpr std::chrono::seconds BOUND{60};

// Polls `condition` until it holds or `timeout` has passed; whether it held. A test that
// waits says what for in its assertion; one that checks that something does not happen
// passes a short timeout and expects false.
template <typename Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds timeout = BOUND) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace kelpd::testkit
