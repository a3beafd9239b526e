// A value that is only touched under its own mutex.
#pragma once

#include <mutex>

namespace kelpd::core {

template <class T>
struct Locked {
    mutable std::mutex mutex;
    T value{};

    template <class F>
    auto with(F&& f) {
        std::lock_guard guard(mutex);
        return f(value);
    }
    template <class F>
    auto with(F&& f) const {
        std::lock_guard guard(mutex);
        return f(value);
    }
};

}  // namespace kelpd::core
