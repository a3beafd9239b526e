#include "net/builtin_roots.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <string>

#include "net/openssl_owned.h"

namespace kelpd::net::KELPD_TEST_FILE {
namespace {

struct Root {
    const char* common_name;
    const char* organisation;
    const char* unit;  // "" when the subject has none
    int key_type;
    int bits;
    int year, month, day;  // notAfter (UTC)
};

// scripts/update-roots checks the package's roots against the same table.
constexpr Root TABLE[] = {
    {"GTS Root R1", "Google Trust Services LLC", "", EVP_PKEY_RSA, 4096, 2036, 6, 22},
    {"GTS Root R2", "Google Trust Services LLC", "", EVP_PKEY_RSA, 4096, 2036, 6, 22},
    {"GTS Root R3", "Google Trust Services LLC", "", EVP_PKEY_EC, 384, 2036, 6, 22},
    {"GTS Root R4", "Google Trust Services LLC", "", EVP_PKEY_EC, 384, 2036, 6, 22},
    {"GlobalSign", "GlobalSign", "GlobalSign Root CA - R3", EVP_PKEY_RSA, 2048, 2029, 3, 18},
    {"GlobalSign", "GlobalSign", "GlobalSign Root CA - R6", EVP_PKEY_RSA, 4096, 2034, 12, 10},
    {"ISRG Root X1", "Internet Security Research Group", "", EVP_PKEY_RSA, 4096, 2035, 6, 4},
    {"ISRG Root X2", "Internet Security Research Group", "", EVP_PKEY_EC, 384, 2040, 9, 17},
    {"SSL.com Root Certification Authority ECC", "SSL Corporation", "", EVP_PKEY_EC, 384, 2041, 2,
     12},
    {"SSL.com Root Certification Authority RSA", "SSL Corporation", "", EVP_PKEY_RSA, 4096, 2041, 2,
     12},
    {"SSL.com TLS ECC Root CA 2022", "SSL Corporation", "", EVP_PKEY_EC, 384, 2046, 8, 19},
    {"SSL.com TLS RSA Root CA 2022", "SSL Corporation", "", EVP_PKEY_RSA, 4096, 2046, 8, 19},
};

// Gives the first subject entry of this kind, or "" when there is none, which is how the table
// writes a missing unit. The length is taken from the ASN.1 string and not from a terminating
// zero.
std::string subject_entry(X509* cert, int nid) {
    X509_NAME* name = X509_get_subject_name(cert);
    const int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at < 0) return "";
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
            static_cast<std::size_t>(ASN1_STRING_length(value))};
}

TEST(BuiltinRoots, AreTheTwelveOfTheTableInOrderSelfSignedAndWhole) {
    const auto roots = builtin_roots();
    // Both sizes must be right before the loop, which uses one index for the two lists.
    ASSERT_EQ(roots.size(), BUILTIN_ROOT_COUNT);
    ASSERT_EQ(std::size(TABLE), BUILTIN_ROOT_COUNT);
    for (std::size_t i = 0; i < roots.size(); ++i) {
        // Failures name the root counted from 1.
        SCOPED_TRACE(i + 1);
        const Root& want = TABLE[i];
        // A separate pointer, because d2i_X509 moves it past what it has parsed.
        const auto* p = reinterpret_cast<const unsigned char*>(roots[i].data());
        const OpensslOwned<X509, X509_free> cert(
            d2i_X509(nullptr, &p, static_cast<long>(roots[i].size())));
        ASSERT_TRUE(cert);
        // The parser stops at the end of the certificate, so p falls short of the end of the data
        // if anything follows it.
        EXPECT_EQ(p, reinterpret_cast<const unsigned char*>(roots[i].data() + roots[i].size()))
            << "trailing bytes";
        EXPECT_EQ(subject_entry(cert.get(), NID_commonName), want.common_name);
        EXPECT_EQ(subject_entry(cert.get(), NID_organizationName), want.organisation);
        EXPECT_EQ(subject_entry(cert.get(), NID_organizationalUnitName), want.unit);

        // Borrowed from the certificate: it is not freed here and must not be used after cert is
        // gone.
        EVP_PKEY* key = X509_get0_pubkey(cert.get());
        ASSERT_TRUE(key);
        EXPECT_EQ(EVP_PKEY_get_base_id(key), want.key_type);
        EXPECT_EQ(EVP_PKEY_get_bits(key), want.bits);
        // Only compares issuer and subject details; it does not check the signature, which is why
        // X509_verify follows.
        EXPECT_EQ(X509_check_issued(cert.get(), cert.get()), X509_V_OK);
        // Compared with 1, since a failure may be 0 or negative.
        EXPECT_EQ(X509_verify(cert.get(), key), 1) << "self-signature";

        // Read as calendar fields: no time_t crosses into the library.
        std::tm until{};
        ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &until), 1);
        // tm counts years from 1900 and months from 0, so 22 June 2036 arrives as 136, 5, 22.
        EXPECT_EQ(until.tm_year + 1900, want.year);
        EXPECT_EQ(until.tm_mon + 1, want.month);
        EXPECT_EQ(until.tm_mday, want.day);
    }
}

}  // namespace
}  // namespace kelpd::net::KELPD_TEST_FILE
