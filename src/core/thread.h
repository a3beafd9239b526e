// Detached, named threads with a small stack. Nothing in the program joins a thread.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelpd::core {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t THREAD_STACK_BYTES = 1024 * 1024;
inline constexpr std::size_t PHONE_THREAD_STACK_BYTES = 1024 * 1024;
#else
// Threads that run TLS, the upgrade or an installer.
inline constexpr std::size_t THREAD_STACK_BYTES = 256 * 1024;
// Phone sessions and their frame readers, the threads that a crowd of phones multiplies.
// Their deepest use is a fraction of this (thread_stack_test holds them to a quarter).
inline constexpr std::size_t PHONE_THREAD_STACK_BYTES = 64 * 1024;
#endif

// Starts `body` detached under `name` (the kernel keeps 15 bytes of it). An exception
// escaping `body` is logged as a PANIC naming the thread and ends only that thread.
// Fails with the system's error when the thread cannot be created.
std::expected<void, Error> start_thread(std::string_view name, std::function<void()> body,
                                        std::size_t stack_bytes = THREAD_STACK_BYTES);

// As start_thread, but a creation failure is fatal: PANIC, then exit status 1.
void start_thread_or_die(std::string_view name, std::function<void()> body,
                         std::size_t stack_bytes = THREAD_STACK_BYTES);

}  // namespace kelpd::core
