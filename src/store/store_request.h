// The store endpoint, as a function from one HTTP request to its reply: POST of a compact
// JSON body {"unit": ...}; 200 with the unit's set, or a status that fails the unit's run
// plainly and never reads as a set.
#pragma once

#include <boost/beast/http.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "store/answer.h"

namespace kelpd::store {

namespace http = boost::beast::http;

using StoreHttpRequest = http::request<http::string_body>;
using StoreHttpReply = http::response<http::string_body>;

inline constexpr std::string_view DEFAULT_ENDPOINT = "/v1/patches";
// {"unit": ...} with the longest identifier, escaped, fits well inside.
inline constexpr std::size_t REQUEST_BODY_MAX_BYTES = 4096;
inline constexpr std::size_t REQUEST_HEAD_MAX_BYTES = 8192;

// Statuses of the endpoint besides 200.
inline constexpr unsigned NO_SET_STATUS = 404;       // nothing published for this unit yet
inline constexpr unsigned UNAVAILABLE_STATUS = 503;  // the database failed; no answer given

using AnswerFunction = std::function<Result<Answer>(std::string_view unit)>;

struct Handled {
    StoreHttpReply reply;
    std::string note;  // what the log line says beyond the request and status
};

Handled handle_store_request(const StoreHttpRequest& request, std::string_view endpoint,
                             const AnswerFunction& answer);

// A short reply {"error": text} with `status`, for the server's own refusals as well.
StoreHttpReply error_reply(unsigned status, std::string_view text, unsigned version = 11);

}  // namespace kelpd::store
