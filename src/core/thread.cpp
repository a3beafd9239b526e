#include "core/thread.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>

#include "core/panic.h"
#include "core/thread_stack.h"

namespace kelpd::core {

namespace {

struct ThreadStart {
    std::string name;
    std::function<void()> body;
    ThreadStack stack;
};

void run_body(std::unique_ptr<ThreadStart> start) {
    // The kernel keeps 15 bytes of a thread name.
    char short_name[16] = {};
    // string::copy writes no terminator; the zeroed last byte ends the name. A longer name must be
    // cut, as pthread_setname_np refuses it.
    start->name.copy(short_name, sizeof short_name - 1);
    pthread_setname_np(pthread_self(), short_name);
    try {
        start->body();
    } catch (...) {
        // Out of memory the "where" text cannot be built either: the bare name still says it.
        try {
            log_current_exception(std::string("thread ") + start->name);
        } catch (...) {
            log_current_exception(start->name);
        }
    }
}

void* thread_main(void* arg) {
    auto* start = static_cast<ThreadStart*>(arg);
    // Copied because run_body frees the ThreadStart, while the stack is still needed for retiring.
    const ThreadStack stack = start->stack;
    set_current_stack(stack);
    run_body(std::unique_ptr<ThreadStart>(start));
    // Must come last: the body and its captures are destroyed by now, and from here another thread
    // may reuse or unmap the stack once this one is gone.
    retire_thread_stack(stack);
    return nullptr;
}

}  // namespace

std::expected<void, Error> start_thread(std::string_view name, std::function<void()> body,
                                        std::size_t stack_bytes) {
    std::unique_ptr<ThreadStart> start;
    try {
        start = std::make_unique<ThreadStart>(std::string(name), std::move(body));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::of_system(ENOMEM));
    }
    auto stack = map_thread_stack(stack_bytes);
    if (!stack) return std::unexpected(stack.error());
    start->stack = *stack;
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        err = pthread_attr_setstack(&attr, stack->lowest(), stack->size());
        pthread_t thread;
        if (err == 0) err = pthread_create(&thread, &attr, thread_main, start.get());
        pthread_attr_destroy(&attr);
    }
    if (err != 0) {
        unmap_thread_stack(*stack);
        return std::unexpected(Error::of_system(err));
    }
    start.release();  // now owned by the thread
    return {};
}

void start_thread_or_die(std::string_view name, std::function<void()> body,
                         std::size_t stack_bytes) {
    auto started = start_thread(name, std::move(body), stack_bytes);
    if (!started) {
        log_panic(std::string("starting thread ") + std::string(name), started.error().text);
        std::_Exit(1);
    }
}

}  // namespace kelpd::core
