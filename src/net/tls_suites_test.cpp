// The TLS versions, suites and key-exchange groups the agent offers, each negotiated
// end to end in memory: the head unit's OpenSSL is cut down to these, so a suite or group
// that its configuration lost would show here first.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "net/openssl_owned.h"
#include "net/tls_context.h"

namespace kelpd::net::KELPD_TEST_FILE {
namespace {

using Key = OpensslOwned<EVP_PKEY, EVP_PKEY_free>;
using Cert = OpensslOwned<X509, X509_free>;
using Ctx = OpensslOwned<SSL_CTX, SSL_CTX_free>;
using Ssl = OpensslOwned<SSL, SSL_free>;

// A self-signed server certificate for the key, valid for the next hour.
Cert self_signed(EVP_PKEY* key) {
    Cert cert(X509_new());
    // The name stays part of the certificate: entries added to it change the subject in place, and
    // it must not be freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The start lies 60 s in the past so that the certificate is already valid when used at once.
    // Issuer and subject are the same name, which makes it self-signed. Signing comes last because
    // the signature covers the fields set before it; X509_sign returns the signature's length,
    // hence the test against 0 instead of 1.
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) != 1 ||
        !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600) ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("store.test"), -1, -1,
                                   0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key) != 1 ||
        X509_sign(cert.get(), key, EVP_sha256()) == 0) {
        return nullptr;
    }
    return cert;
}

// A key with its matching certificate; `cert` stays null when there was no key to sign with.
struct Server {
    Key key;
    Cert cert;
};

// Takes ownership of `key`, which may be null.
Server make_server(EVP_PKEY* key) {
    Server s{Key(key), nullptr};
    if (s.key) s.cert = self_signed(s.key.get());
    return s;
}

// RSA key generation takes seconds under an emulator, so that key is a fixture.
Key rsa_test_key() {
    const std::string path = std::string(KELPD_NET_TESTDATA) + "/rsa_test_key.pem";
    OpensslOwned<BIO, BIO_free> bio(BIO_new_file(path.c_str(), "r"));
    return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Both servers are built on the first call, whichever is asked for, and then shared by all cases,
// so the P-256 key is generated and the RSA file read once per run. release() hands the key over
// to `make_server`, which owns it from then on.
const Server& server(bool rsa) {
    static const Server ec = make_server(EVP_EC_gen("P-256"));
    static const Server rs = make_server(rsa_test_key().release());
    return rsa ? rs : ec;
}

// What one handshake gave. `cipher` and `group` are filled in on success only; otherwise `error`
// names the set-up step that failed or holds OpenSSL's text.
struct Outcome {
    std::string error;  // empty on success
    std::string cipher;
    int group = NID_undef;
};

// Runs one handshake between the agent's client set-up, limited to `version`, and a server
// that takes only `suite` and `group` (a TLS 1.2 server also needs its ECDSA certificate's
// curve among the client's groups), over a pair of memory BIOs.
Outcome handshake(int version, const char* suite, const char* group, const Server& srv) {
    Ctx client_ctx(SSL_CTX_new(TLS_client_method()));
    Ctx server_ctx(SSL_CTX_new(TLS_server_method()));
    if (!client_ctx || !server_ctx) return {"context"};

    // With a null pointer i2d_X509 allocates the buffer itself, so it is freed with OPENSSL_free
    // once the bytes are copied into the string.
    unsigned char* der = nullptr;
    const int der_len = i2d_X509(srv.cert.get(), &der);
    if (der_len <= 0) return {"certificate"};
    // The server's own certificate is the client's only root. Being self-signed it verifies
    // against itself, so the peer verification that `configure_client` turns on can stay in force.
    configure_client(client_ctx.get(), {std::string(reinterpret_cast<char*>(der), der_len)});
    OPENSSL_free(der);
    // Must follow `configure_client`, which sets its own minimum of TLS 1.2. Equal limits leave
    // exactly one version to negotiate.
    SSL_CTX_set_min_proto_version(client_ctx.get(), version);
    SSL_CTX_set_max_proto_version(client_ctx.get(), version);
    const bool tls13 = version == TLS1_3_VERSION;
    // Each version has its own setter. An OpenSSL that does not know the suite or group ends here,
    // before any handshake.
    if ((tls13 ? SSL_CTX_set_ciphersuites(server_ctx.get(), suite)
               : SSL_CTX_set_cipher_list(server_ctx.get(), suite)) != 1 ||
        SSL_CTX_set1_groups_list(server_ctx.get(), group) != 1) {
        return {"the server cannot take it"};
    }
    if (SSL_CTX_use_certificate(server_ctx.get(), srv.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(server_ctx.get(), srv.key.get()) != 1) {
        return {"certificate"};
    }

    Ssl client(SSL_new(client_ctx.get()));
    Ssl srv_ssl(SSL_new(server_ctx.get()));
    BIO* client_bio = nullptr;
    BIO* server_bio = nullptr;
    // The pair is two joined ends: what one side writes, the other reads. Size 0 takes OpenSSL's
    // default buffer.
    if (!client || !srv_ssl || BIO_new_bio_pair(&client_bio, 0, &server_bio, 0) != 1) {
        return {"connection"};
    }
    // Each SSL takes over its end of the pair, so the BIOs are not freed separately.
    SSL_set_bio(client.get(), client_bio, client_bio);
    SSL_set_bio(srv_ssl.get(), server_bio, server_bio);
    // Only the server name is sent; `expect_host` is not called, so the host name is not checked
    // against the certificate.
    SSL_set_tlsext_host_name(client.get(), "store.test");
    SSL_set_connect_state(client.get());
    SSL_set_accept_state(srv_ssl.get());

    bool client_done = false;
    bool server_done = false;
    // Neither side blocks: SSL_do_handshake returns early when it needs bytes the peer has not
    // written yet, so the two are called in turn. A finished side is not called again, and the
    // limit of 20 rounds ends a handshake that one side refused.
    for (int round = 0; round < 20 && !(client_done && server_done); ++round) {
        client_done = client_done || SSL_do_handshake(client.get()) == 1;
        server_done = server_done || SSL_do_handshake(srv_ssl.get()) == 1;
    }
    if (!(client_done && server_done)) {
        char text[256];
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        // The error queue belongs to the thread and outlives this call; entries left in it could
        // show up as the error of a later case.
        ERR_clear_error();
        return {text};
    }
    // The standard name differs from OpenSSL's own for TLS 1.2, which is why the cases below carry
    // both.
    return {"", SSL_CIPHER_standard_name(SSL_get_current_cipher(client.get())),
            SSL_get_negotiated_group(client.get())};
}

// The nine rows cover each suite of `configure_client` once and each of its three groups three
// times, once with TLS 1.3 and twice with TLS 1.2.
TEST(TlsSuites, EachSuiteAndGroupNegotiates) {
    struct Case {
        int version;
        const char* suite;  // OpenSSL's name
        const char* standard_name;
        const char* group;
        int group_nid;
        // Has to agree with the suite in TLS 1.2, where ECDHE-RSA or ECDHE-ECDSA fixes the kind of
        // certificate; TLS 1.3 suites do not name one, so either works there.
        bool rsa;
    } cases[] = {
        {TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256", "X25519", NID_X25519,
         true},
        {TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384", "P-256",
         NID_X9_62_prime256v1, false},
        {TLS1_3_VERSION, "TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256", "P-384",
         NID_secp384r1, false},
        {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
         "X25519", NID_X25519, false},
        {TLS1_2_VERSION, "ECDHE-ECDSA-AES256-GCM-SHA384", "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384",
         "P-384", NID_secp384r1, false},
        {TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305",
         "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "P-256", NID_X9_62_prime256v1, false},
        {TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
         "P-256", NID_X9_62_prime256v1, true},
        {TLS1_2_VERSION, "ECDHE-RSA-AES256-GCM-SHA384", "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384",
         "X25519", NID_X25519, true},
        {TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305",
         "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "P-384", NID_secp384r1, true},
    };
    for (const Case& c : cases) {
        const Outcome out = handshake(c.version, c.suite, c.group, server(c.rsa));
        EXPECT_EQ(out.error, "") << c.suite << " on " << c.group;
        EXPECT_EQ(out.cipher, c.standard_name) << c.suite;
        EXPECT_EQ(out.group, c.group_nid) << c.suite << " on " << c.group;
    }
}

// The server takes only something the client does not offer, so no handshake may succeed. The TLS
// 1.3 rows use a suite the client does offer, which leaves the group as the reason for failing.
TEST(TlsSuites, NothingElseIsOffered) {
    struct Case {
        int version;
        const char* suite;
        const char* group;
        bool rsa;
    } cases[] = {
        {TLS1_2_VERSION, "AES128-GCM-SHA256", "P-256", true},              // no forward secrecy
        {TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA256", "P-256", true},        // CBC
        {TLS1_2_VERSION, "DHE-RSA-AES128-GCM-SHA256", "ffdhe2048", true},  // finite-field DH
        {TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", "X448", true},
        {TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", "P-521", false},
    };
    for (const Case& c : cases) {
        // Any error text counts, since a case may fail while the server is set up or in the
        // handshake, depending on what the OpenSSL in use was built with.
        EXPECT_NE(handshake(c.version, c.suite, c.group, server(c.rsa)).error, "")
            << c.suite << " on " << c.group;
    }
}

}  // namespace
}  // namespace kelpd::net::KELPD_TEST_FILE
