#include "core/heap_trim.h"

#include <malloc.h>

#include <atomic>

namespace kelpd {

namespace {

std::atomic<bool> trim_wanted = false;

}  // namespace

void want_heap_trim() { trim_wanted = true; }

void trim_heap_if_wanted() {
    if (trim_wanted.exchange(false)) malloc_trim(0);
}

}  // namespace kelpd
