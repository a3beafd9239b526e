#include "net/system_property.h"

#include "core/host_paths.h"
#include "core/spawn.h"
#include "net/bounded_read.h"

namespace kelpd::net {

namespace {

constexpr std::size_t MAX_OUTPUT = 4096;

}  // namespace

std::optional<std::string> read_property(std::string_view name) {
    auto child = core::Child::start({.program = core::host_path(GETPROP),
                                     .args = {"getprop", std::string(name)},
                                     .out = core::ChildStream::PIPE});
    if (!child) return std::nullopt;
    std::string out = read_up_to(child->out().get(), MAX_OUTPUT);
    child->out().reset();  // a tool that writes on gets EPIPE rather than blocking us
    child->wait();
    return out;
}

}  // namespace kelpd::net
