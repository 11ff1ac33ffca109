/*
 * Makes keys and self-signed certificates with OpenSSL's EVP functions and breaks them down into
 * plain byte vectors. The generators hand back owning pointers; PartsOf and EcPartsOf read a key's
 * numbers out by parameter name, and MakeSelfSignedCertificate builds, signs and encodes a
 * certificate in one call. Failed checks go through Require, which throws, so a half-built object
 * is not returned. Nothing is kept between calls.
 */
#include <stdexcept>
#include <string>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "self_signed.h"

namespace tavro::test {

namespace {

// The deleters let unique_ptr release OpenSSL objects also when Require throws halfway through a
// function.
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BnFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};

// Takes an already evaluated condition, so callers chain steps with &&: the first failure stops
// the chain, and later calls never run on a null context.
void Require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("OpenSSL: ") + what + " failed");
    }
}

// Works in two passes, as OpenSSL's i2d functions expect: a null output only asks for the length,
// the second call writes.
template <typename Object, typename Encoder>
Bytes Der(const Object* object, Encoder encode) {
    const int length = encode(object, nullptr);
    Require(length > 0, "DER encoding");
    Bytes bytes(static_cast<std::size_t>(length));
    // The encoder moves this pointer past the bytes it wrote, so it must be a variable of its own
    // and not the vector's start.
    unsigned char* out = bytes.data();
    encode(object, &out);
    return bytes;
}

// Clearing the top bit (0xF3 becomes 0x73) leaves 63 random bits, so the number needs no extra
// zero byte in DER to stay positive.
void SetRandomSerial(X509& certificate) {
    unsigned char random[8];
    Require(RAND_bytes(random, sizeof random) == 1, "RAND_bytes");
    random[0] &= 0x7F;  // positive
    const std::unique_ptr<BIGNUM, BnFree> serial(BN_bin2bn(random, sizeof random, nullptr));
    // Writes into the certificate's own serial number, so there is no new ASN1_INTEGER to free.
    Require(serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(&certificate)) != nullptr, "serial");
}

void SetName(X509& certificate, const std::string& commonName) {
    // This is the certificate's own name object, edited in place. The issuer is set as a copy of
    // it, so the entry has to be added first.
    X509_NAME* name = X509_get_subject_name(&certificate);
    Require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                       static_cast<int>(commonName.size()), -1, 0) == 1,
            "subject");
    Require(X509_set_issuer_name(&certificate, name) == 1, "issuer");
}

}  // namespace

// Also reads the private value of an elliptic-curve key, despite its name. The result has the
// shortest length without leading zeros: 65537 gives 01 00 01.
Bytes RsaNumberOf(const EVP_PKEY& key, const char* name) {
    // Starting from null makes OpenSSL allocate the number; the caller owns it and frees it
    // through `number`.
    BIGNUM* raw = nullptr;
    Require(EVP_PKEY_get_bn_param(&key, name, &raw) == 1, name);
    const std::unique_ptr<BIGNUM, BnFree> number(raw);
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number.get())));
    BN_bn2bin(number.get(), bytes.data());
    return bytes;
}

RsaKey GenerateRsaKey(int bits) {
    RsaKey key(EVP_RSA_gen(static_cast<unsigned>(bits)));
    Require(key != nullptr, "RSA key generation");
    return key;
}

// The values fill RsaKeyParts by position, so their order must follow its fields. A key without
// its private half throws.
RsaKeyParts PartsOf(const EVP_PKEY& key) {
    return {RsaNumberOf(key, OSSL_PKEY_PARAM_RSA_N),         RsaNumberOf(key, OSSL_PKEY_PARAM_RSA_E),
            RsaNumberOf(key, OSSL_PKEY_PARAM_RSA_D),         RsaNumberOf(key, OSSL_PKEY_PARAM_RSA_FACTOR1),
            RsaNumberOf(key, OSSL_PKEY_PARAM_RSA_FACTOR2),   RsaNumberOf(key, OSSL_PKEY_PARAM_RSA_EXPONENT1),
            RsaNumberOf(key, OSSL_PKEY_PARAM_RSA_EXPONENT2), RsaNumberOf(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1)};
}

RsaKey GenerateEcKey(const std::string& curve) {
    RsaKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve.c_str()));
    Require(key != nullptr, "EC key generation");
    return key;
}

RsaKey GenerateEd25519Key() {
    RsaKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    Require(key != nullptr, "Ed25519 key generation");
    return key;
}

// Needs two stages: the first context makes the domain parameters, the second makes a key from
// them.
RsaKey GenerateDsaKey() {
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> paramsContext(
        EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* params = nullptr;
    Require(paramsContext && EVP_PKEY_paramgen_init(paramsContext.get()) == 1 &&
                EVP_PKEY_CTX_set_dsa_paramgen_bits(paramsContext.get(), 1024) == 1 &&
                EVP_PKEY_paramgen(paramsContext.get(), &params) == 1,
            "DSA parameters");
    // Owns the parameters from here on, so they are freed even if the key generation below throws.
    const RsaKey domain(params);
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> keyContext(
        EVP_PKEY_CTX_new_from_pkey(nullptr, domain.get(), nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    Require(keyContext && EVP_PKEY_keygen_init(keyContext.get()) == 1 && EVP_PKEY_keygen(keyContext.get(), &key) == 1,
            "DSA key generation");
    return RsaKey(key);
}

bool IsRsa(const EVP_PKEY& key) {
    return EVP_PKEY_is_a(&key, "RSA");
}

// Puts the DER tag and length before the point: the 65 bytes of an uncompressed P-256 point become
// 67, starting 04 41.
Bytes WrappedPoint(const Bytes& point) {
    ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
    Require(octets && ASN1_OCTET_STRING_set(octets, point.data(), static_cast<int>(point.size())) == 1, "point");
    const Bytes der = Der(octets, i2d_ASN1_OCTET_STRING);
    ASN1_OCTET_STRING_free(octets);
    return der;
}

EcKeyParts EcPartsOf(const EVP_PKEY& key) {
    EcKeyParts parts;
    int nid = NID_undef;
    if (EVP_PKEY_is_a(&key, "ED25519")) {
        nid = NID_ED25519;
        // Both raw Ed25519 values are 32 bytes long; the calls read `length` as the room available
        // and write back the size used.
        std::size_t length = 32;
        parts.point.resize(length);
        parts.privateValue.resize(length);
        Require(EVP_PKEY_get_raw_public_key(&key, parts.point.data(), &length) == 1, "Ed25519 public key");
        Require(EVP_PKEY_get_raw_private_key(&key, parts.privateValue.data(), &length) == 1, "Ed25519 private key");
    } else {
        char group[64] = {};
        Require(EVP_PKEY_get_utf8_string_param(&key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr) == 1,
                "curve");
        // This lookup knows only NIST names such as P-256; for others, such as brainpoolP384r1, it
        // gives NID_undef and the short object names are tried.
        nid = EC_curve_nist2nid(group);
        if (nid == NID_undef)
            nid = OBJ_sn2nid(group);
        // The first call has no buffer and only reports the point's size, which depends on the
        // curve.
        std::size_t length = 0;
        Require(EVP_PKEY_get_octet_string_param(&key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length) == 1, "point");
        parts.point.resize(length);
        Require(EVP_PKEY_get_octet_string_param(&key, OSSL_PKEY_PARAM_PUB_KEY, parts.point.data(), length, &length) == 1,
                "point");
        parts.privateValue = RsaNumberOf(key, OSSL_PKEY_PARAM_PRIV_KEY);
    }
    parts.params = Der(OBJ_nid2obj(nid), i2d_ASN1_OBJECT);
    return parts;
}

CertificateParts MakeSelfSignedCertificate(EVP_PKEY& key, const std::string& commonName) {
    const std::unique_ptr<X509, X509Free> certificate(X509_new());
    Require(certificate != nullptr, "X509_new");
    // X.509 counts versions from zero, so 2 means version 3.
    Require(X509_set_version(certificate.get(), 2) == 1, "version");
    SetRandomSerial(*certificate);
    // Starting a day in the past keeps the certificate valid for a reader whose clock is somewhat
    // behind.
    Require(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24L * 3600) != nullptr, "notBefore");
    Require(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 365L * 24 * 3600) != nullptr, "notAfter");
    SetName(*certificate, commonName);
    // Must come before signing, as must every field above: the signature covers them, and a later
    // change would make it invalid.
    Require(X509_set_pubkey(certificate.get(), &key) == 1, "public key");
    // Edwards keys sign without a separate digest.
    Require(X509_sign(certificate.get(), &key, EVP_PKEY_is_a(&key, "ED25519") ? nullptr : EVP_sha256()) > 0, "signing");
    return {Der(certificate.get(), i2d_X509), Der(X509_get_subject_name(certificate.get()), i2d_X509_NAME),
            Der(X509_get_issuer_name(certificate.get()), i2d_X509_NAME),
            Der(X509_get0_serialNumber(certificate.get()), i2d_ASN1_INTEGER)};
}

}  // namespace tavro::test
