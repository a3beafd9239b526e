/*
 * Runs the store server from start-up to exit status: migrates the database, loads the
 * certificate, then serves the store and, if asked for, the page from one event loop. A Listener
 * accepts sockets and hands them to start_connection along with a context, whose handler turns a
 * request into a reply through a pooled database connection. Housekeeping runs beside the loop on
 * its own thread and shares the pool and the TLS source with it. The order of the locals in
 * serve_store matters: they are destroyed in reverse, and the loop must go before what its
 * handlers refer to.
 */
#include "store/server.h"

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "core/escape.h"
#include "core/strcat.h"
#include "net/host_port.h"
#include "store/database_pool.h"
#include "store/open_database.h"
#include "store/page.h"
#include "store/schema.h"
#include "store/store_log.h"
#include "store/tls_source.h"

namespace kelpd::store {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// The rest between two passes, counted from the end of one to the start of the next, so slow work
// stretches the period. It also bounds how soon a changed certificate is noticed.
constexpr auto HOUSEKEEPING_INTERVAL = std::chrono::milliseconds(500);
// Passes between two trims of the units table (ten seconds): each counts the table whole,
// and what a flood adds in between is deleted under the write lock.
constexpr int UNIT_TRIM_PASSES = 20;

// Accepts on one address for as long as the loop runs. The pending accept or pause holds a
// shared_ptr to the listener, so it must be owned by a shared_ptr before accept() is called.
class Listener : public std::enable_shared_from_this<Listener> {
  public:
    using Accepted = std::function<void(tcp::socket)>;

    Listener(asio::io_context& io, tcp::acceptor acceptor, ConnectionContext& context,
             std::size_t max_connections, Accepted accepted)
        : io_(io),
          acceptor_(std::move(acceptor)),
          pause_(io),
          context_(context),
          max_connections_(max_connections),
          accepted_(std::move(accepted)) {}

    void accept() {
        // Each accepted socket gets a strand of its own, so handlers of one connection do not run
        // on two threads at once. The next accept starts only from this handler, so one at most is
        // pending.
        acceptor_.async_accept(
            asio::make_strand(io_), [self = shared_from_this()](error_code ec, tcp::socket socket) {
                // The acceptor was closed or the wait cancelled: returning without a new accept
                // lets go of the last reference the handler held.
                if (ec == asio::error::operation_aborted) return;
                if (ec) {
                    // Out of descriptors, say: wait a little rather than spin.
                    store_log(core::str_cat("accept: ", ec.message()));
                    self->pause_.expires_after(std::chrono::milliseconds(100));
                    self->pause_.async_wait([self](error_code) { self->accept(); });
                    return;
                }
                // Over the limit the socket is still accepted, then closed without a reply, which
                // keeps the backlog moving. With a limit of 4096, a connection that finds 4096
                // open is dropped. Store and page have separate contexts, so neither uses up the
                // other's limit.
                if (self->context_.open >= self->max_connections_) {
                    error_code ignored;
                    socket.close(ignored);
                } else {
                    self->accepted_(std::move(socket));
                }
                self->accept();
            });
    }

    void close() {
        error_code ignored;
        acceptor_.close(ignored);
    }

  private:
    asio::io_context& io_;
    tcp::acceptor acceptor_;
    asio::steady_timer pause_;
    // Held by reference: the context must outlive the listener and its pending handlers.
    ConnectionContext& context_;
    std::size_t max_connections_;
    Accepted accepted_;
};

Result<tcp::acceptor> bind_to(asio::io_context& io, const Address& address) {
    error_code ec;
    const auto ip = asio::ip::make_address(address.host, ec);
    if (ec) return std::unexpected(core::str_cat("bad address ", address.host, ": ", ec.message()));
    const tcp::endpoint end(ip, address.port);
    tcp::acceptor acceptor(io);
    const auto where = core::str_cat(net::join_host_port(address.host, address.port));
    if (acceptor.open(end.protocol(), ec); ec)
        return std::unexpected(core::str_cat("socket: ", ec.message()));
    // Lets a restarted server bind while old connections on the port are still in TIME_WAIT. A
    // failure here is not fatal, as bind overwrites ec and reports its own result.
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (acceptor.bind(end, ec); ec)
        return std::unexpected(core::str_cat("cannot listen on ", where, ": ", ec.message()));
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
        return std::unexpected(core::str_cat("cannot listen on ", where, ": ", ec.message()));
    }
    return acceptor;
}

std::int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// From the pool, whose connections are opened again after a failure: a restarted
// database server must not end the bound.
void trim_units(DatabasePool& pool, std::int64_t kept) {
    // A failure is only logged; the next attempt comes with the next trim, UNIT_TRIM_PASSES passes
    // later.
    const auto forgot = pool.with([&](Database& db) { return forget_units_beyond(db, kept); });
    if (!forgot) return store_log(core::str_cat("housekeeping: ", forgot.error()));
    if (*forgot > 0) {
        store_log(core::str_cat("kelpd-store: forgot the ", *forgot,
                                " units seen longest ago (over ", kept, " units)"));
    }
}

// Checkpoints, the units table's bound and certificate changes, on a connection and a
// thread of their own: each takes a while, and no request waits for it.
std::jthread start_housekeeping(Database& db, TlsSource& tls, DatabasePool& pool,
                                std::int64_t max_units) {
    return std::jthread([&db, &tls, &pool, max_units](std::stop_token stop) {
        std::mutex lock;
        std::condition_variable_any wake;
        // Pass 0 trims at once, so a table left too large by an earlier run does not wait; after
        // that passes 20, 40 and so on do. A failed step is logged and the loop goes on.
        for (int pass = 0; !stop.stop_requested(); ++pass) {
            if (auto done = db.housekeeping(); !done) {
                store_log(core::str_cat("housekeeping: ", done.error()));
            }
            if (pass % UNIT_TRIM_PASSES == 0) trim_units(pool, max_units);
            tls.reload_if_changed();
            std::unique_lock guard(lock);
            // The predicate stays false, so the wait ends only on the timeout or on a stop
            // request. The stop token wakes it early, and the thread's join need not sit out the
            // interval.
            wake.wait_for(guard, stop, HOUSEKEEPING_INTERVAL, [] { return false; });
        }
    });
}

Result<std::shared_ptr<Listener>> listen_on(asio::io_context& io, const Address& address,
                                            ConnectionContext& context, std::size_t max_connections,
                                            Listener::Accepted accepted) {
    auto acceptor = bind_to(io, address);
    if (!acceptor) return std::unexpected(acceptor.error());
    auto listener = std::make_shared<Listener>(io, std::move(*acceptor), context, max_connections,
                                               std::move(accepted));
    // Only now, with make_shared done, can accept() call shared_from_this.
    listener->accept();
    return listener;
}

std::string serving_line(const ServeOptions& options) {
    const auto where = [](const Address& a) { return net::join_host_port(a.host, a.port); };
    return core::str_cat(
        "kelpd-store: serving ", options.endpoint, " on ", where(options.listen),
        options.page ? core::str_cat(", page on http://", where(*options.page), "/") : ", no page");
}

}  // namespace

// Takes numeric addresses only and looks no name up: "localhost:8380" gives nullopt, as does a
// missing port or an empty host.
std::optional<Address> parse_address(std::string_view text) {
    const auto split = net::split_host_port(text);
    if (!split || !split->port || split->host.empty()) return std::nullopt;
    error_code ec;
    asio::ip::make_address(split->host, ec);
    if (ec) return std::nullopt;
    return Address{split->host, *split->port};
}

int serve_store(const ServeOptions& options) {
    const auto fail = [](const std::string& why) {
        store_log(core::str_cat("kelpd-store: ", why));
        return 1;
    };
    {
        // In a block of its own, so that this connection is closed before the pool and the
        // housekeeping open theirs, and the tables are up to date by then.
        auto db = open_database(options.database, false);
        if (!db) return fail(db.error());
        if (auto migrated = migrate(**db); !migrated) return fail(migrated.error());
    }
    auto tls = TlsSource::open(options.cert_file, options.key_file);
    if (!tls) return fail(tls.error());
    TlsSource& source = **tls;
    // Everything a connection uses outlives the event loop, whose end destroys the
    // connections still open.
    DatabasePool pool(options.database);
    auto upkeep = open_database(options.database, false);
    if (!upkeep) return fail(upkeep.error());
    // Declared after the connection, the pool and the TLS source it refers to, so its destructor
    // stops and joins the thread before they go, on the early returns below too.
    const std::jthread housekeeping = start_housekeeping(**upkeep, source, pool, options.max_units);
    ReplyCache cache;
    ConnectionContext store{options.limits, {}, store_log};
    store.handle = [&](const StoreHttpRequest& request) {
        // A database connection is taken only inside the answer function, so a request refused for
        // its path, method or body costs none.
        return handle_store_request(request, options.endpoint, [&](std::string_view unit) {
            return pool.with(
                [&](Database& db) { return answer_unit(db, cache, unit, now_secs()); });
        });
    };
    ConnectionContext page{options.limits, {}, store_log};
    page.handle = [&](const StoreHttpRequest& request) {
        return handle_page_request(request, [&] {
            return pool.with([&](Database& db) { return read_page_data(db, now_secs()); });
        });
    };

    asio::io_context io(static_cast<int>(options.threads));
    // The certificate is fetched for each accepted socket, so a reload reaches the connections
    // that come after it. The page's listener passes nullptr instead and speaks plain HTTP.
    auto store_listener = listen_on(
        io, options.listen, store, options.max_connections,
        [&](tcp::socket socket) { start_connection(std::move(socket), source.get(), store); });
    if (!store_listener) return fail(store_listener.error());
    Result<std::shared_ptr<Listener>> page_listener;
    if (options.page) {
        page_listener = listen_on(
            io, *options.page, page, options.max_connections,
            [&](tcp::socket socket) { start_connection(std::move(socket), nullptr, page); });
        if (!page_listener) return fail(page_listener.error());
    }

    asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
    // One async_wait delivers one signal, so SIGHUP must arm the next wait by itself. The function
    // refers to itself by reference and therefore has to stay in scope while the loop runs.
    std::function<void(error_code, int)> on_signal = [&](error_code ec, int signal) {
        if (ec) return;
        if (signal != SIGHUP) {
            store_log("kelpd-store: stopping");
            io.stop();
            return;
        }
        source.reload();
        signals.async_wait(on_signal);
    };
    signals.async_wait(on_signal);

    store_log(serving_line(options));
    {
        // The calling thread runs the loop too, so two threads means one extra here. The block's
        // end joins the extra ones before any local they use is destroyed.
        std::vector<std::jthread> threads;
        for (unsigned i = 1; i < options.threads; ++i) threads.emplace_back([&io] { io.run(); });
        io.run();
        io.stop();
    }
    return 0;
}

}  // namespace kelpd::store
