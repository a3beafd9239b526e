// Unit tests and benchmarks only: a head-unit root folder of the caller's own (under
// KELPD_TEST_TMP, holding WORK_DIR), set as KELPD_ROOT for as long as the object lives.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelpd::testkit {

// The boot id that tests give the simulated kernel (/proc/sys/kernel/random/boot_id).
inline constexpr std::string_view BOOT_ID = "6f1d3c2a-0000-4000-8000-00000000b007";

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// The permission bits of the file (not following a link); 0 when there is none.
unsigned mode_of(const std::filesystem::path& file);

class TestRoot {
  public:
    TestRoot();
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::string& path() const { return path_; }

    // The host path of a head-unit path such as "/proc/net/tcp".
    std::filesystem::path file(std::string_view absolute) const;
    // The host path of a file in WORK_DIR.
    std::filesystem::path work(std::string_view name) const;

    // Replaces the file at the head-unit path, creating parent folders.
    void write(std::string_view absolute, std::string_view content) const;
    void remove(std::string_view absolute) const;
    // The file's bytes, or the empty text when it cannot be read.
    std::string read(std::string_view absolute) const;
    std::string read_work(std::string_view name) const;

    // The event log's messages, without their timestamps.
    std::vector<std::string> log_messages() const;

  private:
    std::string path_;
};

}  // namespace kelpd::testkit
