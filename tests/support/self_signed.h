// RSA keys and self-signed X.509 certificates made with OpenSSL, as raw parts for PKCS#11 objects.
#ifndef TAVRO_TEST_SELF_SIGNED_H
#define TAVRO_TEST_SELF_SIGNED_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace tavro::test {

using Bytes = std::vector<std::uint8_t>;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using RsaKey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The big-endian numbers of an RSA key.
struct RsaKeyParts {
    Bytes modulus;
    Bytes publicExponent;
    Bytes privateExponent;
    Bytes prime1;
    Bytes prime2;
    Bytes exponent1;
    Bytes exponent2;
    Bytes coefficient;
};

// DER encodings of a certificate and of the fields PKCS#11 keeps beside it.
struct CertificateParts {
    Bytes der;
    Bytes subject;
    Bytes issuer;
    Bytes serialNumber;
};

RsaKey GenerateRsaKey(int bits);
// One number of an RSA key (OSSL_PKEY_PARAM_RSA_N, ..._E, ...), big-endian.
Bytes RsaNumberOf(const EVP_PKEY& key, const char* name);
RsaKeyParts PartsOf(const EVP_PKEY& key);
// A certificate for `key`, signed by itself, subject and issuer "CN=<commonName>", valid for a year.
CertificateParts MakeSelfSignedCertificate(EVP_PKEY& key, const std::string& commonName);

}  // namespace tavro::test

#endif
