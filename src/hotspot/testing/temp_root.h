// A head-unit root of its own for one unit test: KELPD_ROOT points at a fresh folder
// (under KELPD_TEST_TMP) holding WORK_DIR, and is removed afterwards.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/constants.h"
#include "core/strcat.h"

namespace kelpd::testing {

class TempRoot {
  public:
    TempRoot() {
        static std::atomic<int> counter{0};
        const char* tmp = std::getenv("KELPD_TEST_TMP");
        path_ = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
                cat("hotspot-", ::getpid(), "-", counter++);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(file(WORK_DIR));
        ::setenv("KELPD_ROOT", path_.c_str(), 1);
    }
    ~TempRoot() {
        ::unsetenv("KELPD_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    // The host path of a head-unit path such as /proc/123.
    std::filesystem::path file(std::string_view absolute) const {
        return path_ / std::filesystem::path(absolute).relative_path();
    }
    std::filesystem::path work(std::string_view name) const { return file(WORK_DIR) / name; }

    void write(std::string_view absolute, std::string_view content) const {
        const auto f = file(absolute);
        std::filesystem::create_directories(f.parent_path());
        std::ofstream(f, std::ios::binary) << content;
    }
    std::string read(const std::filesystem::path& f) const {
        std::ifstream in(f, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

  private:
    std::filesystem::path path_;
};

}  // namespace kelpd::testing
