#include "testing/test_root.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelpd::testing {

namespace fs = std::filesystem;

TestRoot::TestRoot() {
    const char* base = std::getenv("KELPD_TEST_TMP");
    fs::path dir = base && *base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(dir);
    std::string pattern = (dir / "root.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    fs::create_directories(path_ + "/data/local/tmp/kelp");
    ::setenv("KELPD_ROOT", path_.c_str(), 1);
}

TestRoot::~TestRoot() {
    ::unsetenv("KELPD_ROOT");
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void TestRoot::write(std::string_view absolute, std::string_view content) const {
    const fs::path file = path_ + std::string(absolute);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

std::string TestRoot::read(std::string_view absolute) const {
    std::ifstream in(path_ + std::string(absolute), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace kelpd::testing
