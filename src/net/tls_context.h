// The TLS client set-up of the HTTPS agent: a context whose only trust anchors are the
// given roots, and the per-connection server name and host-name check.
#pragma once

#include <openssl/ssl.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kelpd::net {

// Before the first context: OpenSSL set up without reading a configuration file, and
// without keeping a random device open between its reads (where the kernel has no
// getrandom). It would open both without close-on-exec; the file's path is the build
// machine's, which a head unit does not have. Idempotent.
void start_tls_library();

// Verification of the peer on, TLS 1.2 at least, six TLS 1.2 and three TLS 1.3 suites and
// three key-exchange groups, the given roots as the only anchors (the default verify paths
// are never loaded). DER blobs that do not parse are left out.
void configure_client(SSL_CTX* ctx, const std::vector<std::string>& roots_der);

// SNI (for names, not for address literals) and the host-name or address check; a name is
// used without its trailing dots.
std::expected<void, std::string> expect_host(SSL* ssl, const std::string& host);

// After a failed handshake: why verification refused the peer, or the empty text.
std::string verify_failure(SSL* ssl);

}  // namespace kelpd::net
