#include "upgrade/store_messages.h"

#include <nlohmann/json.hpp>

#include "core/strcat.h"
#include "core/text.h"

namespace kelpd {

namespace {

using json = nlohmann::json;

constexpr std::string_view PATCHES = "patches";
constexpr const char* NOT_STRINGS = "\"patches\" is not an object of strings";
// Levels below the top value; the patch set needs two.
constexpr int MAX_DEPTH = 128;
struct TooDeep {};

// A syntax error quotes the token it stopped in, which a store could make megabytes long.
constexpr std::size_t MAX_ERROR_BYTES = 200;

std::string parse_error_text(const json::exception& e) {
    std::string_view what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (what.starts_with('[')) {
        if (const std::size_t end = what.find("] "); end != std::string_view::npos) {
            what.remove_prefix(end + 2);
        }
    }
    if (what.size() <= MAX_ERROR_BYTES) return utf8_lossy(what);
    return cat(utf8_lossy(what.substr(0, MAX_ERROR_BYTES)), "...");
}

std::expected<PatchSet, std::string> patches_from(const json& value) {
    if (!value.is_object()) return std::unexpected(NOT_STRINGS);
    PatchSet set;
    for (const auto& [name, text] : value.items()) {
        if (!text.is_string()) return std::unexpected(NOT_STRINGS);
        set.emplace(name, text.get<std::string>());
    }
    return set;
}

}  // namespace

std::string store_request_body(std::string_view unit) {
    return json{{"unit", unit}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<PatchSet, std::string> read_store_reply(std::string_view body) {
    if (body.size() > STORE_REPLY_MAX_BYTES) {
        return std::unexpected(cat("reply longer than ", STORE_REPLY_MAX_BYTES, " bytes"));
    }
    // The reader keeps the last of two equal members; "patches" given twice is counted
    // here, and other top-level members are dropped unread.
    bool top_is_object = false;
    int patches_given = 0;
    const auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
        // Every level costs memory, even in a member that is dropped.
        if (depth > MAX_DEPTH) throw TooDeep{};
        if (depth == 0 && event == json::parse_event_t::object_start) top_is_object = true;
        if (depth != 1 || event != json::parse_event_t::key || !top_is_object) return true;
        if (parsed != PATCHES) return false;
        ++patches_given;
        return true;
    };
    json reply;
    try {
        reply = json::parse(body, watch);
    } catch (const json::exception& e) {
        return std::unexpected(parse_error_text(e));
    } catch (const TooDeep&) {
        return std::unexpected(cat("nested more than ", MAX_DEPTH, " levels deep"));
    }
    if (reply.is_array()) {
        if (reply.size() != 1) {
            return std::unexpected(cat("expected an array of one element, not ", reply.size()));
        }
        return patches_from(reply.front());
    }
    if (!reply.is_object()) {
        return std::unexpected(cat("expected an object, not ", reply.type_name()));
    }
    if (patches_given > 1) return std::unexpected("duplicate field \"patches\"");
    const auto found = reply.find(PATCHES);
    if (found == reply.end()) return std::unexpected("missing field \"patches\"");
    return patches_from(*found);
}

}  // namespace kelpd
