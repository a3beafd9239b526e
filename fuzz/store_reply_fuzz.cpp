// The reader of the store's reply on any body, against a reading of the same body by
// nlohmann's document parser: both accept the same set or give the same error. A set it
// accepts is no larger than the body, holds UTF-8 only and reads back the same when written
// as a reply; a refusal is a short UTF-8 text, whatever the body quoted.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/strcat.h"
#include "core/text.h"
#include "fuzz_check.h"
#include "upgrade/store_messages.h"

using namespace kelpd;

namespace {

// A syntax error cut at 200 bytes, each byte repaired to U+FFFD, and "...".
constexpr std::size_t ERROR_MAX_BYTES = 3 * 200 + 3;
constexpr int MAX_DEPTH = 128;
constexpr std::size_t KEPT_MEMBERS = upgrade::PATCH_FILES.size() + 1;
constexpr const char* NOT_STRINGS = "\"patches\" is not an object of strings";

using Document = nlohmann::ordered_json;
struct TooDeep {};

std::string shown(std::string_view what) {
    what.remove_prefix(what.find("] ") + 2);  // the library's tag
    if (what.size() <= 200) return core::utf8_lossy(what);
    return core::str_cat(core::utf8_lossy(what.substr(0, 200)), "...");
}

// The patch set as the reply's rules read it from the whole document: the first members,
// in their order, each with its last value.
std::expected<upgrade::PatchSet, std::string> patch_set_of(const Document& patches) {
    if (!patches.is_object()) return std::unexpected(NOT_STRINGS);
    upgrade::PatchSet set;
    for (const auto& [name, text] : patches.items()) {
        if (!text.is_string()) return std::unexpected(NOT_STRINGS);
        if (set.size() == KEPT_MEMBERS) continue;
        const auto& held = text.get_ref<const std::string&>();
        set.emplace(name, held.size() > upgrade::PATCH_MAX_BYTES ? std::string() : held);
    }
    return set;
}

std::expected<upgrade::PatchSet, std::string> library_reply(std::string_view body) {
    int patches_named = 0;
    Document document;
    try {
        document = Document::parse(
            body.begin(), body.end(),
            [&](int depth, nlohmann::json::parse_event_t event, Document& parsed) {
                using enum nlohmann::json::parse_event_t;
                if (event != object_end && event != array_end && depth > MAX_DEPTH) {
                    throw TooDeep{};
                }
                if (event == key && depth == 1 && parsed == "patches") ++patches_named;
                return true;
            });
    } catch (const TooDeep&) {
        return std::unexpected(core::str_cat("nested more than ", MAX_DEPTH, " levels deep"));
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(shown(e.what()));
    }
    if (document.is_array()) {
        if (document.size() != 1) {
            return std::unexpected(
                core::str_cat("expected an array of one element, not ", document.size()));
        }
        return patch_set_of(document[0]);
    }
    if (!document.is_object()) {
        return std::unexpected(core::str_cat("expected an object, not ", document.type_name()));
    }
    if (patches_named > 1) return std::unexpected("duplicate field \"patches\"");
    if (patches_named == 0) return std::unexpected("missing field \"patches\"");
    return patch_set_of(document["patches"]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto reply = upgrade::read_store_reply(body);
    check(reply == library_reply(body));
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
