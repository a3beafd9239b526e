/*
 * Sets up the client side of TLS in the order a connection needs it: the library once, then a
 * context with its protocol limits and roots, then the expected host on each SSL object.
 * `expect_host` has to run before the handshake, because verification during the handshake reads
 * the parameters it sets.
 */
#include "net/tls_context.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include "core/strcat.h"

namespace kelpd::net {

namespace {

// Forward-secret AEAD suites only; the head unit's OpenSSL is built for just these.
constexpr const char* TLS12_SUITES =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* TLS13_SUITES =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* GROUPS = "X25519:P-256:P-384";

}  // namespace

void start_tls_library() {
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    RAND_keep_random_devices_open(0);
}

void configure_client(SSL_CTX* ctx, const std::vector<std::string>& roots_der) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx, TLS12_SUITES);
    // OpenSSL keeps TLS 1.3 suites in a list of their own, which the call above does not touch.
    SSL_CTX_set_ciphersuites(ctx, TLS13_SUITES);
    SSL_CTX_set1_groups_list(ctx, GROUPS);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (const std::string& der : roots_der) {
        // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a copy.
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (!cert) continue;
        X509_STORE_add_cert(store, cert);
        // The store holds its own reference, so ours is released whether or not the add succeeded.
        X509_free(cert);
    }
}

std::expected<void, std::string> expect_host(SSL* ssl, const std::string& host) {
    boost::system::error_code ec;
    // Only `ec` matters: it tells an address from a name.
    boost::asio::ip::make_address(host, ec);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (!ec) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
            return std::unexpected(core::str_cat("cannot check the certificate for ", host));
        }
        return {};
    }
    // "store.test." is the same name as "store.test", which is how certificates and the
    // server name are written.
    const std::string name(host.substr(0, host.find_last_not_of('.') + 1));
    // Refuses patterns such as "w*.store.test"; a whole-label "*.store.test" still matches.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 || SSL_set1_host(ssl, name.c_str()) != 1) {
        return std::unexpected(core::str_cat("cannot check the certificate for ", host));
    }
    return {};
}

std::string verify_failure(SSL* ssl) {
    const long result = SSL_get_verify_result(ssl);
    // The result is also X509_V_OK when the handshake failed before any certificate was checked,
    // so an empty text means the cause lies elsewhere.
    if (result == X509_V_OK) return {};
    return X509_verify_cert_error_string(result);
}

}  // namespace kelpd::net
