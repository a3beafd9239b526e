/*
 * Loads the certificate and key into a TLS context and swaps in a new one when asked or when a
 * file changes. A context is built whole before it replaces the old, so a failed load leaves the
 * current one serving. The lock covers only the shared pointer.
 */
#include "store/tls_source.h"

#include <openssl/ssl.h>
#include <sys/stat.h>

#include "core/strcat.h"
#include "store/store_log.h"

namespace kelpd::store {

namespace ssl = boost::asio::ssl;

Result<std::shared_ptr<ssl::context>> load_tls(const std::string& cert_file,
                                               const std::string& key_file) {
    auto tls = std::make_shared<ssl::context>(ssl::context::tls_server);
    SSL_CTX* native = tls->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
    tls->set_options(ssl::context::default_workarounds | ssl::context::no_compression |
                     ssl::context::single_dh_use);
    boost::system::error_code ec;
    tls->use_certificate_chain_file(cert_file, ec);
    if (ec) {
        return std::unexpected(
            core::str_cat("cannot load the certificate ", cert_file, ": ", ec.message()));
    }
    tls->use_private_key_file(key_file, ssl::context::pem, ec);
    if (ec)
        return std::unexpected(core::str_cat("cannot load the key ", key_file, ": ", ec.message()));
    // Catches a pair replaced by half, such as a new certificate beside the old key.
    if (SSL_CTX_check_private_key(native) != 1) {
        return std::unexpected(
            core::str_cat("the key ", key_file, " does not belong to the certificate ", cert_file));
    }
    return tls;
}

TlsSource::TlsSource(std::string cert_file, std::string key_file)
    : cert_file_(std::move(cert_file)), key_file_(std::move(key_file)) {}

Result<std::unique_ptr<TlsSource>> TlsSource::open(std::string cert_file, std::string key_file) {
    std::unique_ptr<TlsSource> source(new TlsSource(std::move(cert_file), std::move(key_file)));
    // Taken before the load: a file changed during it then differs from seen_ and is loaded again,
    // where stamps taken afterwards would hide the change.
    source->seen_ = source->stamps();
    auto tls = load_tls(source->cert_file_, source->key_file_);
    if (!tls) return std::unexpected(tls.error());
    source->tls_ = std::move(*tls);
    return source;
}

// Returns a shared copy, so a holder keeps its context alive after a reload replaces it.
std::shared_ptr<ssl::context> TlsSource::get() {
    std::lock_guard guard(lock_);
    return tls_;
}

void TlsSource::reload() {
    auto tls = load_tls(cert_file_, key_file_);
    if (!tls) {
        store_log(core::str_cat("kelpd-store: reload failed, keeping the old certificate: ",
                                tls.error()));
        return;
    }
    {
        std::lock_guard guard(lock_);
        tls_ = std::move(*tls);
    }
    store_log("kelpd-store: certificate and key reloaded");
}

void TlsSource::reload_if_changed() {
    const auto now = stamps();
    if (now == seen_) return;
    // Recorded before the outcome is known, so a pair that does not load is logged once, not on
    // every pass, and tried again when either file next changes.
    seen_ = now;
    reload();
}

std::pair<FileStamp, FileStamp> TlsSource::stamps() const {
    const auto stamp = [](const std::string& path) {
        struct stat st {};
        // A file that cannot be examined has the all-zero stamp, so its vanishing and its return
        // both count as changes.
        if (::stat(path.c_str(), &st) != 0) return FileStamp{};
        return FileStamp{st.st_ino, st.st_size,
                         st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
    };
    return {stamp(cert_file_), stamp(key_file_)};
}

}  // namespace kelpd::store
