#include "testing/test_root.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/constants.h"

namespace kelpd::testkit {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t STAMP_LENGTH = 21;  // "YYYY-MM-DD HH:MM:SSZ "

std::string read_host(const fs::path& file) {
    std::ostringstream out;
    // A file that cannot be opened inserts nothing, so the result is the empty text.
    out << std::ifstream(file, std::ios::binary).rdbuf();
    return out.str();
}

}  // namespace

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

unsigned mode_of(const fs::path& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TestRoot::TestRoot() {
    const char* base = std::getenv("KELPD_TEST_TMP");
    const fs::path dir = base && *base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(dir);
    std::string pattern = (dir / "root.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern);
    path_ = pattern;
    fs::create_directories(file(core::WORK_DIR));
    ::setenv("KELPD_ROOT", path_.c_str(), 1);
}

TestRoot::~TestRoot() {
    ::unsetenv("KELPD_ROOT");
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

fs::path TestRoot::file(std::string_view absolute) const {
    // relative_path() drops the leading slash; joining an absolute path would discard path_ and
    // reach the host's own file.
    return fs::path(path_) / fs::path(absolute).relative_path();
}

fs::path TestRoot::work(std::string_view name) const { return file(core::WORK_DIR) / name; }

void TestRoot::write(std::string_view absolute, std::string_view content) const {
    const fs::path f = file(absolute);
    fs::create_directories(f.parent_path());
    std::ofstream(f, std::ios::binary | std::ios::trunc) << content;
}

void TestRoot::remove(std::string_view absolute) const {
    std::error_code ignored;
    fs::remove_all(file(absolute), ignored);
}

std::string TestRoot::read(std::string_view absolute) const { return read_host(file(absolute)); }

std::string TestRoot::read_work(std::string_view name) const { return read_host(work(name)); }

std::vector<std::string> TestRoot::log_messages() const {
    std::vector<std::string> messages;
    std::istringstream lines(read_work("kelpd.log"));
    for (std::string line; std::getline(lines, line);) {
        messages.push_back(line.size() > STAMP_LENGTH ? line.substr(STAMP_LENGTH) : line);
    }
    return messages;
}

}  // namespace kelpd::testkit
