// Thread stacks that the program maps and unmaps itself. glibc keeps the stacks of ended
// threads for threads to come, up to 40 MiB of them with every page they touched: after a
// crowd of phones that memory would stay with the daemon for good. Ours are unmapped as
// soon as their thread is gone.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "core/error.h"

namespace kelpd::core {

struct ThreadStack {
    char* mapping = nullptr;  // guard page first, the stack above it
    std::size_t mapped = 0;

    char* lowest() const;  // the stack's lowest usable byte
    std::size_t size() const;
};

// A few stacks of ended threads are kept for the threads to come, warm and mapped: a phone
// that dials again and again costs no mapping, no unmapping and no fresh pages.
inline constexpr std::size_t KEPT_THREAD_STACKS = 16;

// A stack of at least `bytes` above a guard page, a kept one when there is one of that
// size. First keeps or unmaps the stacks of threads that have ended since. Fails with the
// system's error.
std::expected<ThreadStack, Error> map_thread_stack(std::size_t bytes);

// For a stack whose thread never started.
void unmap_thread_stack(const ThreadStack& stack);

// The thread running on `stack` calls this last: once the thread has exited, the next
// thread that maps or retires a stack keeps it or unmaps it.
void retire_thread_stack(const ThreadStack& stack);

// Keeps or unmaps now the stacks of threads that have ended, and gives back the pages of
// the kept ones: after a crowd of phones, when no thread may start for a long time.
void release_ended_thread_stacks();

// On a thread of ours, the stack it runs on (none on the main thread).
void set_current_stack(const ThreadStack& stack);

// Gives back to the system the pages of the calling thread's stack below the caller's
// frame: a thread about to wait a long time keeps only what the wait uses, not what its
// deepest call once touched. Nothing on a thread not started by start_thread.
void release_stack_below();

// Bytes of the calling thread's stack from its top down to the lowest page touched on it,
// by this thread or by an earlier one on a kept stack (0 on a thread not started by
// start_thread). For tests and measurements.
std::size_t stack_bytes_touched();

}  // namespace kelpd::core
