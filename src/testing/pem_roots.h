// Test drivers only: the certificates of a PEM file (a test authority) as DER roots.
#pragma once

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace kelpd::testkit {

inline std::vector<std::string> read_pem_roots(const char* path) {
    std::vector<std::string> out;
    BIO* bio = BIO_new_file(path, "r");
    if (!bio) return out;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        unsigned char* der = nullptr;
        const int len = i2d_X509(cert, &der);
        if (len > 0) out.emplace_back(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
        OPENSSL_free(der);
        X509_free(cert);
    }
    BIO_free(bio);
    return out;
}

}  // namespace kelpd::testkit
