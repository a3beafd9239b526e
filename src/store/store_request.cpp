/*
 * Checks a request in a fixed order (path, method, body, unit) and asks the answer function only
 * once all of them pass. Each outcome becomes a reply for the client and a note for the log, and
 * the note may say more than the client is told.
 */
#include "store/store_request.h"

#include <nlohmann/json.hpp>

#include "core/escape.h"
#include "core/strcat.h"
#include "store/catalog.h"

namespace kelpd::store {

StoreHttpReply error_reply(unsigned status, std::string_view text, unsigned version) {
    StoreHttpReply reply{static_cast<http::status>(status), version};
    reply.set(http::field::content_type, "application/json");
    reply.set(http::field::cache_control, "no-store");
    reply.body() = nlohmann::json{{"error", std::string(text)}}.dump() + "\n";
    // Sets Content-Length from the body, so it has to come after the body is filled in.
    reply.prepare_payload();
    return reply;
}

namespace {

Result<std::string> unit_of(std::string_view body) {
    // With exceptions turned off, bad input comes back as a discarded value, which the next line
    // turns into an error.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded()) return std::unexpected("the body is not JSON");
    if (!json.is_object()) return std::unexpected("the body is not a JSON object");
    const auto unit = json.find("unit");
    if (unit == json.end() || !unit->is_string()) {
        return std::unexpected("the body has no \"unit\" string");
    }
    auto text = unit->get<std::string>();
    if (auto ok = check_unit(text); !ok) return std::unexpected(ok.error());
    return text;
}

}  // namespace

Handled handle_store_request(const StoreHttpRequest& request, std::string_view endpoint,
                             const AnswerFunction& answer) {
    const unsigned version = request.version();
    // The whole target is compared, query included: "/v1/patches?x=1" does not match
    // "/v1/patches".
    if (request.target() != endpoint) return {error_reply(404, "no such endpoint", version), ""};
    if (request.method() != http::verb::post) {
        auto reply = error_reply(405, "the store endpoint takes POST only", version);
        reply.set(http::field::allow, "POST");
        return {std::move(reply), ""};
    }
    const auto unit = unit_of(request.body());
    if (!unit) return {error_reply(400, unit.error(), version), unit.error()};
    // The unit is text from the client, so it is escaped before it enters a log line.
    const std::string who = core::str_cat("unit \"", core::escaped(*unit), "\"");
    const auto got = answer(*unit);
    // The database's own error goes into the note only; the client gets a general text and is
    // asked to retry after 60 seconds.
    if (!got) {
        auto reply = error_reply(UNAVAILABLE_STATUS, "the store cannot answer now", version);
        reply.set(http::field::retry_after, "60");
        return {std::move(reply), core::str_cat(who, " ", got.error())};
    }
    if (!got->choice) {
        return {error_reply(NO_SET_STATUS, "no patch set for this unit yet", version),
                core::str_cat(who, " no set")};
    }
    StoreHttpReply reply{http::status::ok, version};
    reply.set(http::field::content_type, "application/json");
    reply.set(http::field::cache_control, "no-store");
    reply.body() = got->reply;
    reply.prepare_payload();
    return {std::move(reply), core::str_cat(who, " set ", got->choice->set, " (",
                                            reason_name(got->choice->reason), ")")};
}

}  // namespace kelpd::store
