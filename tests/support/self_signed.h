// RSA, elliptic-curve and Edwards keys and self-signed X.509 certificates made with OpenSSL, as raw
// parts for PKCS#11 objects.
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

// What PKCS#11 keeps of an elliptic-curve (or Edwards) key: CKA_EC_PARAMS (the curve's OID, DER),
// the bare public point (uncompressed; an Edwards key's raw public key) and the private value.
struct EcKeyParts {
    Bytes params;
    Bytes point;
    Bytes privateValue;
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
// A key on a named curve, by OpenSSL's name ("P-256", "brainpoolP384r1").
RsaKey GenerateEcKey(const std::string& curve);
RsaKey GenerateEd25519Key();
// A DSA key of 1024 bits, for a key type the program names but does not use.
RsaKey GenerateDsaKey();
bool IsRsa(const EVP_PKEY& key);
// The parts of an elliptic-curve or Ed25519 key.
EcKeyParts EcPartsOf(const EVP_PKEY& key);
// CKA_EC_POINT as PKCS#11 holds it: the bare point in a DER OCTET STRING.
Bytes WrappedPoint(const Bytes& point);
// A certificate for `key` (any of the kinds above), signed by itself, subject and issuer "CN=<commonName>", valid for a year.
CertificateParts MakeSelfSignedCertificate(EVP_PKEY& key, const std::string& commonName);

}  // namespace tavro::test

#endif
