// Unit-test helper: a fresh head-unit root folder, set as KELPD_ROOT for the test.
#pragma once

#include <string>
#include <string_view>

namespace kelpd::testing {

class TestRoot {
  public:
    TestRoot();
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::string& path() const { return path_; }
    // Writes `content` to the head-unit path `absolute`, creating parent folders.
    void write(std::string_view absolute, std::string_view content) const;
    std::string read(std::string_view absolute) const;

  private:
    std::string path_;
};

}  // namespace kelpd::testing
