// Gives back to the system the memory that a crowd of phones left: the heap's free pages
// and the stacks of their ended threads. The threads of the last phones hand their cached
// allocations back only as they exit, after their session has ended, so the trim waits
// for a later moment on another thread.
#pragma once

namespace kelpd::core {

// The last phone session ended.
void want_heap_trim();

// Trims once, a second or more after the last want_heap_trim; otherwise nothing. Called on
// a timer thread.
void trim_heap_if_wanted();

}  // namespace kelpd::core
