// Which set a unit is served, and why: its own assignment first, then a staged set when
// the unit falls in the staged share, then the default. Retired sets never count.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelpd::store {

enum class Reason { assigned, staged, default_set };

std::string_view reason_name(Reason reason);

struct Rollout {
    std::optional<std::string> assigned;  // to this unit
    std::optional<std::string> staged;
    int staged_percent = 0;
    std::optional<std::string> default_set;
};

struct Choice {
    std::string set;
    Reason reason;
};

// 0 to 99, from the unit identifier alone: a unit in a staged share of p percent
// (bucket < p) stays in while the share grows.
int unit_bucket(std::string_view unit);

std::optional<Choice> choose_set(const Rollout& rollout, std::string_view unit);

}  // namespace kelpd::store
