// Tests only: waiting, with a bound, for something another thread or process brings about.
#pragma once

#include <chrono>
#include <thread>

namespace kelpd::testing {

// Polls `condition` until it holds or `timeout` has passed; whether it held. A test that
// waits says what for in its assertion; one that checks that something does not happen
// passes a short timeout and expects false.
template <typename Condition>
bool eventually(Condition&& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace kelpd::testing
