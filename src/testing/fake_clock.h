// Tests only: time that passes only when the code under test sleeps, with actions that
// run once the clock reaches a given offset from the start.
#pragma once

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "core/clock.h"

namespace kelpd::testkit {

class FakeClock {
  public:
    using ms = std::chrono::milliseconds;

    // Runs `action` as soon as a sleep brings the clock to `offset` from the start.
    void at(ms offset, std::function<void()> action) {
        pending_.push_back({offset, std::move(action)});
    }

    core::Clock clock() {
        return {[this] { return now_; },
                [this](ms sleep) {
                    now_ += sleep;
                    ++sleeps_;
                    fire();
                }};
    }

    core::MonoTime start() const { return START; }
    core::MonoTime now() const { return now_; }
    ms elapsed() const { return std::chrono::duration_cast<ms>(now_ - START); }
    int sleeps() const { return sleeps_; }

  private:
    struct Pending {
        ms offset;
        std::function<void()> action;
    };

    void fire() {
        for (auto& p : pending_) {
            if (p.action && elapsed() >= p.offset) std::exchange(p.action, nullptr)();
        }
    }

    // Far from the clock's epoch, so that times "40 s ago" exist.
    static constexpr core::MonoTime START = core::MonoTime{} + std::chrono::hours(1000);
    core::MonoTime now_ = START;
    int sleeps_ = 0;
    std::vector<Pending> pending_;
};

}  // namespace kelpd::testkit
