// Tests only: a budget of log lines a minute whose clock moves only when the test says so.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/log_budget.h"
#include "core/strcat.h"

namespace kelpd::testkit {

struct MinuteBudget {
    // The summary of a minute reads "{n} more {what}".
    MinuteBudget(std::uint32_t lines, std::string_view what)
        : budget(
              lines, std::chrono::minutes(1),
              [what = std::string(what)](std::uint64_t n) {
                  return core::str_cat(n, " more ", what);
              },
              [this] { return now; }) {}

    core::MonoTime now = core::MonoTime{} + std::chrono::hours(1000);
    core::LogBudget budget;
};

}  // namespace kelpd::testkit
