// The file types the program saves certificates and public keys as, and how a saved PEM file reads
// back through OpenSSL, to be compared with what the card holds.
#pragma once

#include "SaveChecks.h"
#include "self_signed.h"
#include "token/HexString.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The file types of a certificate's save dialog.
const wxString kCertificateFileTypes =
    "DER certificate (*.cer)|*.cer|PEM certificate (*.pem)|*.pem|PEM certificate (*.crt)|*.crt";
// The file types of a public key's save dialog.
const wxString kKeyFileTypes = "Modulus and exponent (*.pub)|*.pub|PEM public key (*.pem)|*.pem";
// The same for a key on a curve (EC, Ed25519).
const wxString kCurveKeyFileTypes = "Curve and point (*.pub)|*.pub|PEM public key (*.pem)|*.pem";
// The file types of a certificate request's save dialog.
const wxString kRequestFileTypes = "Certificate request (*.csr)|*.csr|Certificate request (*.pem)|*.pem";
// The file types of the import's file dialog: every file it reads (either case), each kind, all files.
const wxString kImportFileTypes =
    "Certificate and key files (*.pfx;*.p12;*.cer;*.crt;*.der;*.pem)|"
    "*.pfx;*.p12;*.cer;*.crt;*.der;*.pem;*.PFX;*.P12;*.CER;*.CRT;*.DER;*.PEM|"
    "PFX files (*.pfx)|*.pfx|P12 files (*.p12)|*.p12|CER files (*.cer)|*.cer|CRT files (*.crt)|*.crt|"
    "PEM files (*.pem)|*.pem|All files (*)|*";

namespace pem_reading {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

inline BioPtr Reading(const std::string& text)
{
    return BioPtr(BIO_new_mem_buf(text.data(), int(text.size())), BIO_free);
}

inline void Release(void* bytes)
{
    OPENSSL_free(bytes);
}

template <typename T>
using Owned = std::unique_ptr<T, decltype(&Release)>;

} // namespace pem_reading

// The bytes a PEM "CERTIFICATE" block holds, whatever they encode; "" and a failure when OpenSSL
// reads no such block from the text.
inline std::string PemCertificateBytes(const std::string& text)
{
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    const bool read = PEM_read_bio(pem_reading::Reading(text).get(), &name, &header, &data, &length) == 1;
    const pem_reading::Owned<char> ownedName(name, pem_reading::Release);
    const pem_reading::Owned<char> ownedHeader(header, pem_reading::Release);
    const pem_reading::Owned<unsigned char> ownedData(data, pem_reading::Release);
    const bool certificate = read && std::strcmp(name, PEM_STRING_X509) == 0;
    EXPECT_TRUE(certificate) << "no PEM certificate block in: " << text;
    return certificate ? std::string(reinterpret_cast<const char*>(data), size_t(length)) : std::string();
}

// The DER encoding of the certificate OpenSSL reads from a PEM text; "" and a failure when none.
inline std::string PemCertificateDer(const std::string& text)
{
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(pem_reading::Reading(text).get(), nullptr, nullptr, nullptr), X509_free);
    EXPECT_NE(certificate, nullptr) << "no PEM certificate in: " << text;
    unsigned char* der = nullptr;
    const int length = certificate ? i2d_X509(certificate.get(), &der) : 0;
    const pem_reading::Owned<unsigned char> owned(der, pem_reading::Release);
    return length > 0 ? std::string(reinterpret_cast<const char*>(der), size_t(length)) : std::string();
}

// An RSA key's numbers as compared here: "modulus <hex>, exponent <hex>".
inline std::string KeyNumbers(const tavro::test::Bytes& modulus, const tavro::test::Bytes& exponent)
{
    return "modulus " + HexString(modulus.data(), modulus.size()).ToStdString() + ", exponent " +
           HexString(exponent.data(), exponent.size()).ToStdString();
}

// The numbers of the public key OpenSSL reads from a PEM "PUBLIC KEY" text; "" and a failure when
// none.
inline std::string PemPublicKeyNumbers(const std::string& text)
{
    const tavro::test::RsaKey key(PEM_read_bio_PUBKEY(pem_reading::Reading(text).get(), nullptr, nullptr, nullptr));
    EXPECT_NE(key, nullptr) << "no PEM public key in: " << text;
    if (!key)
        return {};
    return KeyNumbers(tavro::test::RsaNumberOf(*key, OSSL_PKEY_PARAM_RSA_N),
                      tavro::test::RsaNumberOf(*key, OSSL_PKEY_PARAM_RSA_E));
}

// A key on a curve as compared here: "<curve> <point hex>", the curve as OpenSSL names the key's
// group (an Edwards key by its type: "ED25519"), the point as OpenSSL encodes it (uncompressed; an
// Edwards key's raw public key).
inline std::string CurveKeyDescription(const EVP_PKEY& key)
{
    char curve[80] = {};
    if (EVP_PKEY_get_group_name(&key, curve, sizeof curve, nullptr) != 1)
        std::snprintf(curve, sizeof curve, "%s", EVP_PKEY_get0_type_name(&key));
    size_t length = 0;
    EVP_PKEY_get_octet_string_param(&key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length);
    tavro::test::Bytes point(length);
    EVP_PKEY_get_octet_string_param(&key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length);
    return std::string(curve) + " " + HexString(point.data(), length).ToStdString();
}

// The key on a curve OpenSSL reads from a PEM "PUBLIC KEY" text, described as above; "" and a
// failure when none.
inline std::string PemCurveKeyDescription(const std::string& text)
{
    const tavro::test::RsaKey key(PEM_read_bio_PUBKEY(pem_reading::Reading(text).get(), nullptr, nullptr, nullptr));
    EXPECT_NE(key, nullptr) << "no PEM public key in: " << text;
    return key ? CurveKeyDescription(*key) : std::string();
}

// What a certificate's save writes in each file type: the DER bytes as they are (first), and PEM
// texts that `readPem` turns back into them (PemCertificateBytes for any bytes, PemCertificateDer
// for a real certificate).
inline std::vector<SavedFile> CertificateSaves(const std::string& der,
                                               const std::function<std::string(const std::string&)>& readPem)
{
    return {{0, ".cer", der}, {1, ".pem", der, readPem}, {2, ".crt", der, readPem}};
}
