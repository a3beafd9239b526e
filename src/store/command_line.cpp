#include "store/command_line.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "core/escape.h"
#include "core/strcat.h"
#include "core/text.h"
#include "store/catalog.h"
#include "store/open_database.h"
#include "store/page.h"
#include "store/patch_dir.h"
#include "store/schema.h"
#include "store/server.h"

namespace kelpd::store {

namespace {

constexpr std::string_view USAGE = R"(usage: kelpd-store [--db DB] COMMAND [ARGS]

DB is a SQLite file (default /var/lib/kelpd-store/store.db, made when missing) or a
PostgreSQL connection string (postgresql://... or key=value words) for several servers.

  serve --listen HOST:PORT --cert PEM --key PEM [--page HOST:PORT | --no-page]
        [--endpoint PATH] [--threads N] [--max-connections N] [--request-timeout SECS]
        [--max-units N]
                        answer units over TLS (new PEM files or SIGHUP reload); the
                        read-only page is on 127.0.0.1:8380 unless told otherwise;
                        each request is answered within SECS (default 10); only the
                        N units seen last are kept on record (default 1000000)
  publish NAME DIR      check DIR's files as a unit would and store them as set NAME;
                        a published set never changes
  default NAME          serve NAME to every unit without a set of its own
  stage NAME PERCENT    serve NAME to PERCENT% of the units first, chosen by their
                        identifiers (a unit stays in while the share grows)
  stop                  end the staging; those units get the default again
  rollback              go back to the default before this one (ends any staging)
  assign UNIT NAME      serve NAME to this unit, whatever the roll-out says
  unassign UNIT         the unit follows the roll-out again
  retire NAME           serve NAME to no unit any more
  units [--failing]     units, newest first: first and last seen, asks, set last
                        served and why; --failing: only those asking every minute
  sets                  the sets and their roll-out state
  changes [N]           the latest N changes (default 20)
  migrate               bring the database up to this program's tables and exit
  --help                this text
)";

int usage(std::string_view why = "") {
    if (!why.empty())
        std::fprintf(stderr, "kelpd-store: %.*s\n", static_cast<int>(why.size()), why.data());
    std::fputs(USAGE.data(), stderr);
    return 2;
}

int failed(std::string_view why) {
    std::fprintf(stderr, "kelpd-store: %.*s\n", static_cast<int>(why.size()), why.data());
    return 1;
}

std::int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<int> parse_int(std::string_view text, int max) {
    const auto n = core::parse_u64(text);
    if (!n || *n > static_cast<std::uint64_t>(max)) return std::nullopt;
    return static_cast<int>(*n);
}

std::string print_units(const std::vector<UnitRow>& units, std::int64_t now) {
    std::vector<std::vector<std::string>> rows = {
        {"UNIT", "FIRST SEEN", "LAST SEEN", "ASKS", "LAST SERVED", "WHY", "EVERY MINUTE"}};
    for (const auto& u : units) {
        rows.push_back({core::escaped(u.unit), utc_time(u.first_seen), utc_time(u.last_seen),
                        std::to_string(u.asks), u.last_set.value_or("-"), u.last_reason,
                        asking_every_minute(u, now) ? "yes" : "no"});
    }
    return format_table(rows);
}

std::string print_sets(const std::vector<SetRow>& sets) {
    std::vector<std::vector<std::string>> rows = {
        {"SET", "PUBLISHED", "STATE", "ASSIGNED", "SERVING", "SHA256"}};
    for (const auto& s : sets) {
        std::string state = s.role.empty() ? "published" : s.role;
        if (s.retired) state = s.role.empty() ? "retired" : core::str_cat(s.role, ", retired");
        rows.push_back({s.name, utc_time(s.published_at), state, std::to_string(s.assigned),
                        std::to_string(s.serving), s.digest});
    }
    return format_table(rows);
}

// An operator's command on an open database; what it prints on success.
using Command = std::function<Result<std::string>(Database&, std::span<const std::string_view>)>;

struct CommandSpec {
    std::size_t min_args, max_args;
    Command run;
};

const std::map<std::string_view, CommandSpec>& commands() {
    static const std::map<std::string_view, CommandSpec> table = {
        {"publish",
         {2, 2,
          [](Database& db, auto a) -> Result<std::string> {
              auto set = read_patch_dir(std::string(a[1]));
              if (!set) return std::unexpected(set.error());
              auto done = publish_set(db, a[0], *set, now_secs());
              if (!done)
                  return std::unexpected(
                      core::str_cat("cannot publish ", a[0], ": ", done.error()));
              return done;
          }}},
        {"default",
         {1, 1, [](Database& db, auto a) { return make_default(db, a[0], now_secs()); }}},
        {"stage",
         {2, 2,
          [](Database& db, auto a) -> Result<std::string> {
              const auto percent = parse_int(a[1], 100);
              if (!percent) return std::unexpected("the share is 0 to 100 percent");
              return stage_set(db, a[0], *percent, now_secs());
          }}},
        {"stop", {0, 0, [](Database& db, auto) { return stop_staging(db, now_secs()); }}},
        {"rollback", {0, 0, [](Database& db, auto) { return roll_back(db, now_secs()); }}},
        {"assign",
         {2, 2, [](Database& db, auto a) { return assign_unit(db, a[0], a[1], now_secs()); }}},
        {"unassign",
         {1, 1, [](Database& db, auto a) { return unassign_unit(db, a[0], now_secs()); }}},
        {"retire", {1, 1, [](Database& db, auto a) { return retire_set(db, a[0], now_secs()); }}},
        {"units",
         {0, 1,
          [](Database& db, auto a) -> Result<std::string> {
              if (!a.empty() && a[0] != "--failing")
                  return std::unexpected(
                      core::str_cat("units: unknown option ", core::escaped(a[0])));
              const auto now = now_secs();
              auto units = list_units(db, a.empty() ? std::nullopt : std::optional(now));
              if (!units) return std::unexpected(units.error());
              return print_units(*units, now);
          }}},
        {"sets",
         {0, 0,
          [](Database& db, auto) -> Result<std::string> {
              auto sets = list_sets(db);
              if (!sets) return std::unexpected(sets.error());
              return print_sets(*sets);
          }}},
        {"changes",
         {0, 1,
          [](Database& db, auto a) -> Result<std::string> {
              const auto n = a.empty() ? std::optional<int>(20) : parse_int(a[0], 1'000'000);
              if (!n) return std::unexpected("changes: N is a count");
              auto changes = list_changes(db, *n);
              if (!changes) return std::unexpected(changes.error());
              std::string out;
              for (const auto& c : *changes)
                  out += core::str_cat(utc_time(c.at), "  ", c.what, "\n");
              return out;
          }}},
        {"migrate",
         {0, 0,
          [](Database&, auto) -> Result<std::string> {
              return core::str_cat("database at schema version ", schema_version());
          }}},
    };
    return table;
}

int run_serve(const std::string& database, std::span<const std::string_view> args) {
    ServeOptions options;
    options.database = database;
    options.threads = std::max(1u, std::thread::hardware_concurrency());
    bool have_listen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view flag = args[i];
        if (flag == "--no-page") {
            options.page.reset();
            continue;
        }
        if (i + 1 >= args.size())
            return usage(core::str_cat("serve: ", core::escaped(flag), " needs a value"));
        const std::string_view value = args[++i];
        if (flag == "--listen" || flag == "--page") {
            const auto address = parse_address(value);
            if (!address)
                return usage(
                    core::str_cat("serve: bad address ", core::escaped(value), " (HOST:PORT)"));
            (flag == "--listen" ? options.listen : options.page.emplace()) = *address;
            have_listen |= flag == "--listen";
        } else if (flag == "--cert") {
            options.cert_file = value;
        } else if (flag == "--key") {
            options.key_file = value;
        } else if (flag == "--endpoint" && value.starts_with('/')) {
            options.endpoint = value;
        } else if (flag == "--threads" && parse_int(value, 256).value_or(0) > 0) {
            options.threads = static_cast<unsigned>(*parse_int(value, 256));
        } else if (flag == "--request-timeout" && parse_int(value, 300).value_or(0) > 0) {
            options.limits.request = std::chrono::seconds(*parse_int(value, 300));
        } else if (flag == "--max-connections" && parse_int(value, 1'000'000).value_or(0) > 0) {
            options.max_connections = static_cast<std::size_t>(*parse_int(value, 1'000'000));
        } else if (flag == "--max-units" && parse_int(value, 1'000'000'000).value_or(0) > 0) {
            options.max_units = *parse_int(value, 1'000'000'000);
        } else {
            return usage(core::str_cat("serve: bad option ", core::escaped(flag), " ",
                                       core::escaped(value)));
        }
    }
    if (!have_listen || options.cert_file.empty() || options.key_file.empty()) {
        return usage("serve needs --listen, --cert and --key");
    }
    return serve_store(options);
}

}  // namespace

std::string format_table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line.append(widths[c] - row[c].size() + 2, ' ');
        }
        out += core::str_cat(line, "\n");
    }
    return out;
}

int run_command_line(std::span<const std::string_view> args) {
    std::string database(DEFAULT_DATABASE);
    if (args.size() >= 2 && args[0] == "--db") {
        database = args[1];
        args = args.subspan(2);
    }
    if (args.empty()) return usage("no command");
    const std::string_view word = args[0];
    args = args.subspan(1);
    if (word == "--help" || word == "help") {
        std::fputs(USAGE.data(), stdout);
        return 0;
    }
    if (word == "serve") return run_serve(database, args);
    const auto command = commands().find(word);
    if (command == commands().end())
        return usage(core::str_cat("unknown command ", core::escaped(word)));
    const auto& entry = command->second;
    if (args.size() < entry.min_args || args.size() > entry.max_args) {
        return usage(core::str_cat(word, ": wrong number of arguments"));
    }
    auto db = open_database(database, true);
    if (!db) return failed(db.error());
    if (auto migrated = migrate(**db); !migrated) return failed(migrated.error());
    auto done = entry.run(**db, args);
    if (!done) return failed(done.error());
    std::fputs(done->c_str(), stdout);
    if (!done->empty() && done->back() != '\n') std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace kelpd::store
