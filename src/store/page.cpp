/*
 * Builds the operator's page in two steps: read_page_data collects rows into a PageData, and
 * render_page turns that into HTML without touching the database. handle_page_request checks
 * method and target before it calls its reader, so a refused request costs no query. Row text is
 * escaped as it is put into markup, and the table helpers return finished HTML that must not be
 * escaped again.
 */
#include "store/page.h"

#include "core/escape.h"
#include "core/event_log.h"
#include "core/strcat.h"

namespace kelpd::store {

namespace {

std::string cell(std::string_view outside_text) {
    // html_escaped comes last, so that markup characters still present after loggable are escaped
    // as well.
    return core::str_cat("<td>", html_escaped(core::loggable(outside_text)), "</td>");
}

std::string number_cell(std::int64_t n) { return core::str_cat("<td class=n>", n, "</td>"); }

// Returns plain text, not HTML; unit_rows passes it through cell, which escapes it.
std::string served(const UnitRow& u) {
    return u.last_set ? core::str_cat(*u.last_set, " (", u.last_reason, ")") : "none";
}

std::string unit_rows(const std::vector<UnitRow>& units) {
    std::string out;
    for (const auto& u : units) {
        out += core::str_cat("<tr>", cell(u.unit), cell(utc_time(u.first_seen)),
                             cell(utc_time(u.last_seen)), number_cell(u.asks), cell(served(u)),
                             "</tr>\n");
    }
    return out;
}

constexpr std::string_view UNIT_HEAD =
    "<tr><th>unit</th><th>first seen</th><th>last seen</th><th>asks</th>"
    "<th>set last served</th></tr>\n";

// The id goes into an unquoted attribute unescaped, so it must be a fixed single word such as
// "units".
std::string unit_table(std::string_view id, const std::vector<UnitRow>& units) {
    return core::str_cat("<table id=", id, ">\n", UNIT_HEAD, unit_rows(units), "</table>\n");
}

std::string set_table(const std::vector<SetRow>& sets) {
    std::string out =
        "<table id=sets>\n<tr><th>set</th><th>published</th><th>state</th><th>assigned"
        "</th><th>units last served</th><th>sha256</th></tr>\n";
    for (const auto& s : sets) {
        // A retired set that still has a role shows both, the role first; a set with neither reads
        // "published".
        const std::string state =
            s.retired ? (s.role.empty() ? "retired" : core::str_cat(s.role, ", retired"))
                      : (s.role.empty() ? "published" : s.role);
        out += core::str_cat("<tr>", cell(s.name), cell(utc_time(s.published_at)), cell(state),
                             number_cell(s.assigned), number_cell(s.serving), cell(s.digest),
                             "</tr>\n");
    }
    return out + "</table>\n";
}

std::string change_list(const std::vector<ChangeRow>& changes) {
    std::string out = "<ul id=changes>\n";
    for (const auto& c : changes) {
        out += core::str_cat("<li>", html_escaped(utc_time(c.at)), " ",
                             html_escaped(core::loggable(c.what)), "</li>\n");
    }
    return out + "</ul>\n";
}

}  // namespace

std::string utc_time(std::int64_t unix_secs) {
    std::string line = core::format_log_line(unix_secs, "");
    // Cuts the empty log line after its first 'Z': with the 'Z' at index 19, the 20 characters of
    // the time remain. Without a 'Z', npos + 1 wraps to 0 and the result is empty.
    return line.substr(0, line.find('Z') + 1);
}

// Works in one pass, so the ampersands it writes are not escaped again; calling it twice would do
// that. Quotes are covered too, which also suits quoted attribute values.
std::string html_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

Result<PageData> read_page_data(Database& db, std::int64_t now) {
    PageData data{.now = now};
    auto sets = list_sets(db);
    if (!sets) return std::unexpected(sets.error());
    // Passing now selects the units whose runs keep failing; nullopt below lifts that filter, so a
    // unit can appear in both tables.
    auto failing = list_units(db, now, PAGE_UNITS_MAX);
    if (!failing) return std::unexpected(failing.error());
    auto units = list_units(db, std::nullopt, PAGE_UNITS_MAX);
    if (!units) return std::unexpected(units.error());
    auto changes = list_changes(db, 20);
    if (!changes) return std::unexpected(changes.error());
    data.sets = std::move(*sets);
    data.failing = std::move(*failing);
    data.units = std::move(*units);
    data.changes = std::move(*changes);
    return data;
}

std::string render_page(const PageData& data) {
    return core::str_cat(
        "<!DOCTYPE html>\n<html lang=en><head><meta charset=utf-8>"
        "<title>kelpd-store</title><style>"
        "body{font-family:sans-serif;margin:1.5em}table{border-collapse:collapse;margin-bottom:"
        "1.5em}td,th{border:1px solid #bbb;padding:.2em .6em;text-align:left;white-space:nowrap}"
        "td.n{text-align:right}h2{margin-top:1.2em}</style></head><body>\n"
        "<h1>kelpd-store</h1><p>as of ",
        utc_time(data.now), "</p>\n<h2>Sets</h2>\n", set_table(data.sets),
        "<h2>Units asking every minute (their runs keep failing)</h2>\n",
        unit_table("failing", data.failing), "<h2>Units</h2>\n", unit_table("units", data.units),
        "<h2>Latest changes</h2>\n", change_list(data.changes), "</body></html>\n");
}

Handled handle_page_request(const StoreHttpRequest& request,
                            const std::function<Result<PageData>()>& read) {
    const unsigned version = request.version();
    // The method is checked first, so a POST to an unknown path gets 405, not 404. HEAD is refused
    // too.
    if (request.method() != http::verb::get) {
        auto reply = error_reply(405, "the page is read-only", version);
        reply.set(http::field::allow, "GET");
        return {std::move(reply), ""};
    }
    // The match is on the whole target, so "/?x=1" is also a 404.
    if (request.target() != "/") return {error_reply(404, "no such page", version), ""};
    auto data = read();
    if (!data)
        return {error_reply(503, "the store cannot read its database now", version), data.error()};
    StoreHttpReply reply{http::status::ok, version};
    reply.set(http::field::content_type, "text/html; charset=utf-8");
    reply.set(http::field::cache_control, "no-store");
    // Blocks scripts, images and other loads; the exception for inline styles is needed by the
    // style block in render_page.
    reply.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    reply.set("X-Content-Type-Options", "nosniff");
    reply.set("X-Frame-Options", "DENY");
    reply.body() = render_page(*data);
    // Must follow the body, since it sets Content-Length from the body's size.
    reply.prepare_payload();
    return {std::move(reply), ""};
}

}  // namespace kelpd::store
