#include "core/thread.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/panic.h"

namespace kelpd {

namespace {

struct ThreadStart {
    std::string name;
    std::function<void()> body;
};

void* thread_main(void* arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    try {
        start->body();
    } catch (...) {
        log_current_exception(std::string("thread ") + start->name);
    }
    return nullptr;
}

}  // namespace

std::expected<void, std::string> start_thread(std::string_view name, std::function<void()> body,
                                              std::size_t stack_bytes) {
    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr); err != 0)
        return std::unexpected(std::string(std::strerror(err)));
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, stack_bytes);
    auto start = std::make_unique<ThreadStart>(std::string(name), std::move(body));
    pthread_t thread;
    const int err = pthread_create(&thread, &attr, thread_main, start.get());
    pthread_attr_destroy(&attr);
    if (err != 0) return std::unexpected(std::string(std::strerror(err)));
    start.release();  // now owned by the thread
    return {};
}

void start_thread_or_die(std::string_view name, std::function<void()> body,
                         std::size_t stack_bytes) {
    auto started = start_thread(name, std::move(body), stack_bytes);
    if (!started) {
        log_panic(std::string("starting thread ") + std::string(name), started.error());
        std::_Exit(1);
    }
}

}  // namespace kelpd
