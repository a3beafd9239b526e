// Refusals of connections come in spells (a local program in a loop): each spell is told
// in one line with its count, once it is over, instead of a line per refusal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/clock.h"

namespace kelpd::core {

class RefusalSpell {
  public:
    // A spell is over after `quiet` without a refusal, or once it has lasted `longest`.
    static constexpr std::chrono::seconds QUIET{2};
    static constexpr std::chrono::seconds LONGEST{60};

    void refused(MonoTime now);

    // The count of the spell once it is over (then the next refusal starts a new one).
    std::optional<std::uint64_t> over(MonoTime now);

    // How long until over() may have a count; nothing while no spell is open.
    std::optional<MonoClock::duration> due_in(MonoTime now) const;

  private:
    MonoTime due() const;

    std::uint64_t count_ = 0;
    MonoTime first_{};
    MonoTime last_{};
};

}  // namespace kelpd::core
