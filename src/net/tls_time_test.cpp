// Certificate checks past January 2038: the chain in testdata/time_chain is valid only
// from 2039 to 2041, so these pass only when OpenSSL and our code agree on a 64-bit
// time_t (a 32-bit library would read a wrapped or garbled time).
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "net/openssl_owned.h"

namespace kelpd::net::KELPD_TEST_FILE {
namespace {

using namespace std::chrono;

using Cert = OpensslOwned<X509, X509_free>;
void free_stack(STACK_OF(X509) * s) { sk_X509_free(s); }

Cert load_cert(const std::string& name) {
    const std::string path = std::string(KELPD_NET_TESTDATA) + "/time_chain/" + name;
    OpensslOwned<BIO, BIO_free> bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) return nullptr;
    return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

std::time_t at(year_month_day day) { return system_clock::to_time_t(sys_days{day}); }

// Verifies `leaf` for the host store.test against the test root, with `intermediate` (when
// given) as the only untrusted certificate, at `when` (or OpenSSL's own clock).
int verify(const std::string& leaf, const char* intermediate, std::optional<std::time_t> when) {
    Cert root = load_cert("root.pem");
    Cert cert = load_cert(leaf);
    Cert inter = intermediate ? load_cert(intermediate) : nullptr;
    if (!root || !cert || (intermediate && !inter)) return -1;

    OpensslOwned<X509_STORE, X509_STORE_free> store(X509_STORE_new());
    OpensslOwned<STACK_OF(X509), free_stack> untrusted(sk_X509_new_null());
    OpensslOwned<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
    if (!store || !untrusted || !ctx || X509_STORE_add_cert(store.get(), root.get()) != 1 ||
        (inter && sk_X509_push(untrusted.get(), inter.get()) == 0) ||
        X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), untrusted.get()) != 1) {
        return -1;
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM_set1_host(param, "store.test", 0);
    if (when) X509_VERIFY_PARAM_set_time(param, *when);

    const int ok = X509_verify_cert(ctx.get());
    const int error = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    return ok == 1 ? X509_V_OK : (error == X509_V_OK ? -1 : error);
}

// What checking the chain at the current time gives, by our own clock.
int error_now() {
    const std::time_t now = std::time(nullptr);
    if (now < at(2039y / January / 1)) return X509_V_ERR_CERT_NOT_YET_VALID;
    if (now > at(2041y / January / 1)) return X509_V_ERR_CERT_HAS_EXPIRED;
    return X509_V_OK;
}

TEST(TlsTime, ChainValidFrom2039To2041) {
    struct Case {
        const char* what;
        const char* leaf;
        const char* intermediate;
        std::optional<std::time_t> when;
        int error;
    } cases[] = {
        {"ECDSA P-256/SHA-384 leaf, P-384 intermediate, RSA 4096 root, in 2040", "leaf_ecdsa.pem",
         "intermediate.pem", at(2040y / July / 1), X509_V_OK},
        {"RSA-PSS leaf under the root, in 2040", "leaf_pss.pem", nullptr, at(2040y / January / 2),
         X509_V_OK},
        {"ECDSA chain in 2042", "leaf_ecdsa.pem", "intermediate.pem", at(2042y / March / 1),
         X509_V_ERR_CERT_HAS_EXPIRED},
        {"RSA-PSS leaf in 2042", "leaf_pss.pem", nullptr, at(2042y / January / 1),
         X509_V_ERR_CERT_HAS_EXPIRED},
        // Past the 32-bit wrap but before the chain starts.
        {"ECDSA chain in June 2038", "leaf_ecdsa.pem", "intermediate.pem", at(2038y / June / 1),
         X509_V_ERR_CERT_NOT_YET_VALID},
        // OpenSSL's own clock agrees with ours.
        {"ECDSA chain now", "leaf_ecdsa.pem", "intermediate.pem", std::nullopt, error_now()},
        {"ECDSA leaf without its intermediate, in 2040", "leaf_ecdsa.pem", nullptr,
         at(2040y / July / 1), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verify(c.leaf, c.intermediate, c.when), c.error) << c.what;
    }
}

}  // namespace
}  // namespace kelpd::net::KELPD_TEST_FILE
