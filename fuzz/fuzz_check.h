// What a fuzz target asserts: a broken invariant ends the run as a finding.
#pragma once

#include <cstdlib>

inline void check(bool ok) {
    if (!ok) std::abort();
}
