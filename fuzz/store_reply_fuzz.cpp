// The reader of the store's reply on any body: a set it accepts is no larger than the
// body, holds UTF-8 only and reads back the same when written as a reply; a refusal is
// a short UTF-8 text, whatever the body quoted.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/text.h"
#include "fuzz_check.h"
#include "upgrade/store_messages.h"

using namespace kelpd;

namespace {

// A syntax error cut at 200 bytes, each byte repaired to U+FFFD, and "...".
constexpr std::size_t ERROR_MAX_BYTES = 3 * 200 + 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto reply = upgrade::read_store_reply(body);
    if (!reply) {
        check(!reply.error().empty() && reply.error().size() <= ERROR_MAX_BYTES);
        check(core::valid_utf8(reply.error()));
        return 0;
    }
    std::size_t bytes = 0;
    nlohmann::json patches = nlohmann::json::object();
    for (const auto& [name, text] : *reply) {
        check(core::valid_utf8(name) && core::valid_utf8(text));
        bytes += name.size() + text.size();
        patches[name] = text;
    }
    check(bytes <= size);
    const auto again = upgrade::read_store_reply(nlohmann::json{{"patches", patches}}.dump());
    check(again && *again == *reply);
    return 0;
}
