// OpenSSL objects owned by std::unique_ptr, freed by their own free function.
#pragma once

#include <memory>

namespace kelpd::net {

template <auto free_fn>
struct OpensslFree {
    template <typename T>
    void operator()(T* p) const {
        free_fn(p);
    }
};

template <typename T, auto free_fn>
using OpensslOwned = std::unique_ptr<T, OpensslFree<free_fn>>;

}  // namespace kelpd::net
