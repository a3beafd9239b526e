#include "core/version.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

// What make-stick and the install stick read: the marker, whole, in the file that runs.
TEST(Version, TheRunningFileCarriesTheMarkerOfTheVersionItShows) {
    EXPECT_EQ(program_version(), KELPD_VERSION);
    std::ifstream self("/proc/self/exe", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(self), {}};
    const std::string marker =
        std::string(VERSION_MARKER_PREFIX) + std::string(program_version()) + '\0';
    EXPECT_NE(bytes.find(marker), std::string::npos);
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
