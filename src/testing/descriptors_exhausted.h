// Tests only: a process that has run out of descriptors. While the object lives, the
// soft descriptor limit is low and every number below it is taken, so that the next
// open, pipe or socket fails with EMFILE; or, with `spare` numbers left free, so that a
// file can still be read while a pipe and a program's start fail.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

#include "core/unique_fd.h"

namespace kelpd::testkit {

class DescriptorsExhausted {
  public:
    explicit DescriptorsExhausted(std::size_t spare = 0) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &low);
        while (true) {
            core::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            if (!fd) break;
            taken_.push_back(std::move(fd));
        }
        taken_.resize(taken_.size() > spare ? taken_.size() - spare : 0);
    }
    ~DescriptorsExhausted() {
        taken_.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

  private:
    rlimit saved_{};
    std::vector<core::UniqueFd> taken_;
};

}  // namespace kelpd::testkit
