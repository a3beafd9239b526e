#include "core/host_paths.h"

#include <cstdlib>

#include "core/constants.h"

namespace kelpd::core {

namespace {

// Read on every use (it is cheap) so that unit tests may point each test at its own root.
std::string_view root() {
    const char* env = std::getenv("KELPD_ROOT");
    std::string_view r = env ? env : "";
    while (!r.empty() && r.back() == '/') r.remove_suffix(1);
    return r;
}

}  // namespace

std::string host_path(std::string_view absolute) {
    std::string out(root());
    out += absolute;
    return out;
}

std::string work_path(std::string_view name) {
    std::string out = host_path(WORK_DIR);
    out += '/';
    out += name;
    return out;
}

}  // namespace kelpd::core
