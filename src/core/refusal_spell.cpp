#include "core/refusal_spell.h"

#include <algorithm>
#include <utility>

namespace kelpd::core {

void RefusalSpell::refused(MonoTime now) {
    if (count_++ == 0) first_ = now;
    last_ = now;
}

MonoTime RefusalSpell::due() const { return std::min(last_ + QUIET, first_ + LONGEST); }

std::optional<std::uint64_t> RefusalSpell::over(MonoTime now) {
    if (count_ == 0 || now < due()) return std::nullopt;
    return std::exchange(count_, 0);
}

std::optional<MonoClock::duration> RefusalSpell::due_in(MonoTime now) const {
    if (count_ == 0) return std::nullopt;
    return std::max(due() - now, MonoClock::duration::zero());
}

}  // namespace kelpd::core
