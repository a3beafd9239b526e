#include "core/refusal_spell.h"

#include <gtest/gtest.h>

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

using namespace std::chrono_literals;

TEST(RefusalSpell, OneCountPerSpellOnceItIsQuietOrHasLastedAMinute) {
    const MonoTime start = MonoTime{} + 1000h;
    RefusalSpell spell;
    EXPECT_EQ(spell.due_in(start), std::nullopt);
    EXPECT_EQ(spell.over(start), std::nullopt);

    spell.refused(start);
    spell.refused(start + 1s);
    EXPECT_EQ(spell.due_in(start + 1s), MonoClock::duration(2s));
    EXPECT_EQ(spell.over(start + 2900ms), std::nullopt);
    EXPECT_EQ(spell.over(start + 3s), 2u);
    EXPECT_EQ(spell.over(start + 10s), std::nullopt) << "told once";

    // Refusals that never pause are told after a minute, and a new spell begins.
    const MonoTime busy = start + 1h;
    for (auto t = 0s; t <= 61s; t += 1s) {
        spell.refused(busy + t);
        if (auto count = spell.over(busy + t)) {
            EXPECT_EQ(t, 60s);
            EXPECT_EQ(*count, 61u);
        }
    }
    EXPECT_EQ(spell.over(busy + 64s), 1u);
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
