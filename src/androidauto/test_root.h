// Tests and benchmarks only: a head-unit root of the caller's own, under KELPD_TEST_TMP,
// set as KELPD_ROOT for as long as the object lives.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/constants.h"

namespace kelpd::testing {

class TestRoot {
  public:
    TestRoot() {
        const char* base = std::getenv("KELPD_TEST_TMP");
        std::filesystem::path dir = base && *base ? base : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(dir);
        std::string pattern = (dir / "aa-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
        root_ = pattern;
        std::filesystem::create_directories(file(WORK_DIR));
        ::setenv("KELPD_ROOT", root_.c_str(), 1);
    }
    ~TestRoot() {
        ::unsetenv("KELPD_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    // The host path of a head-unit path such as "/proc/net/tcp".
    std::filesystem::path file(std::string_view absolute) const {
        return root_ / std::filesystem::path(absolute).relative_path();
    }

    void write(std::string_view absolute, std::string_view content) const {
        const auto path = file(absolute);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

    void remove(std::string_view absolute) const {
        std::error_code ignored;
        std::filesystem::remove_all(file(absolute), ignored);
    }

    std::string read(std::string_view absolute) const {
        std::ostringstream out;
        out << std::ifstream(file(absolute), std::ios::binary).rdbuf();
        return out.str();
    }

    // The event log's messages without their timestamps.
    std::vector<std::string> log_messages() const {
        std::vector<std::string> messages;
        std::istringstream lines(read(std::string(WORK_DIR) + "/kelpd.log"));
        for (std::string line; std::getline(lines, line);) {
            messages.push_back(line.size() > STAMP_LENGTH ? line.substr(STAMP_LENGTH) : line);
        }
        return messages;
    }

  private:
    static constexpr std::size_t STAMP_LENGTH = 21;  // "YYYY-MM-DD HH:MM:SSZ "
    std::filesystem::path root_;
};

// The four bytes of `v`, least significant first.
inline std::string little_endian32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

}  // namespace kelpd::testing
