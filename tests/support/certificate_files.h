// Certificate files made by the tests themselves with OpenSSL: keys, certificates signed by
// themselves or by a CA, and their PKCS#12, DER and PEM files.
#ifndef TAVRO_TEST_CERTIFICATE_FILES_H
#define TAVRO_TEST_CERTIFICATE_FILES_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "self_signed.h"

namespace tavro::test {

struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, CertificateFree>;
using Key = RsaKey;

// One entry of a name: its value is UTF-8 text that OpenSSL stores as the field's usual string type,
// or, with another `type` (V_ASN1_BMPSTRING, V_ASN1_T61STRING...), the value's bytes as they stand.
struct NameEntry {
    std::string field;
    std::string value;
    int type = MBSTRING_UTF8;
    bool joinsPrevious = false;  // true: one more value of the previous entry's RDN (a multi-valued RDN)
};
// Name entries in order, e.g. {{"CN", "Alice"}, {"emailAddress", "alice@example.org"}}; empty for
// a name without any entry.
using NameEntries = std::vector<NameEntry>;

Key RsaKeyOf(int bits);
// The RSA public key of these big-endian numbers (leading zero bytes or not).
Key RsaPublicKeyOf(const Bytes& modulus, const Bytes& exponent);
// When a certificate is valid, in days from now.
struct Validity {
    long fromDays = -1;
    long toDays = 365;
};

// A certificate for `key` with `subject`, signed by `issuerKey` as `issuer` (itself when null).
Certificate IssueCertificate(EVP_PKEY& key, const NameEntries& subject, EVP_PKEY* issuerKey = nullptr,
                             X509* issuer = nullptr, bool authority = false, Validity validity = {});

enum class Pkcs12Protection {
    Aes,     // what OpenSSL 3 writes by default: PBES2 with AES-256, a SHA-256 MAC
    Legacy,  // RC2-40 for the certificates, 3DES for the key, a SHA-1 MAC: older Windows and appliances
    NoMac,   // AES, without a MAC
};

struct Pkcs12Contents {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    std::vector<X509*> authorities;
    // nullopt: no password at all (the empty password as nothing), "" the empty password as text.
    std::optional<std::string> password;
    std::optional<std::string> friendlyName;
    Pkcs12Protection protection = Pkcs12Protection::Aes;
};

// Adds the extension `name` (a short name such as "nsComment", or an OID) as OpenSSL's configuration
// text `value` describes it, and signs the certificate again with `signer`.
void AddExtension(X509& certificate, const std::string& name, const std::string& value, EVP_PKEY& signer);

// Adds the extension as AddExtension does, where `value` may name sections ("@policy", a CRL
// distribution point's section) that the configuration text `sections` holds.
void AddExtensionWithSections(X509& certificate, const std::string& name, const std::string& value,
                              const std::string& sections, EVP_PKEY& signer);

// Writes the certificate's validity as these times read (13 characters ending in Z: a UTCTime,
// such as "270701120000Z"; else a GeneralizedTime, kept as written, "20270701120000Z" or one with
// an offset, "20520101003000+0100"), and signs it again with `signer`.
void SetValidityTimes(X509& certificate, const std::string& notBefore, const std::string& notAfter, EVP_PKEY& signer);

Bytes Pkcs12File(const Pkcs12Contents& contents);

// Where a PKCS#12 file made by Pkcs12File keeps an iteration count: its MAC, the encrypted
// container of its certificates, its shrouded key (in a plain container).
enum class Pkcs12Part { Mac, Certificates, Key };

// `file` with the iteration count of `part` set to `count` by editing its encoding: nothing is
// derived, and the MAC no longer matches.
Bytes WithIterationCount(const Bytes& file, Pkcs12Part part, std::uint64_t count);
// `file` with its key's encryption announced as PBES2 with scrypt of these parameters (edited
// likewise: the key no longer decrypts, the MAC no longer matches).
Bytes WithScryptKey(const Bytes& file, std::uint64_t cost, std::uint64_t blockSize, std::uint64_t parallelism);
// A PKCS#12 file whose shrouded key lies in the encrypted container with the certificates, its
// count edited to `keyCount`; the container and the MAC are made with the usual counts and valid.
Bytes Pkcs12WithSealedKey(const Pkcs12Contents& contents, std::uint64_t keyCount);
Bytes DerOf(const X509& certificate);
std::string PemOf(const X509& certificate);
// The RSA modulus of a key or of a certificate's key.
Bytes ModulusOf(const EVP_PKEY& key);
Bytes ExponentOf(const EVP_PKEY& key);
Bytes Sha1Of(const Bytes& data);

// Files of one key made by the openssl command, as a user makes them, in `folder`: a new key of
// `keyKind` ("RSA" for a 2048-bit RSA key, else a curve by OpenSSL's name: "P-384",
// "brainpoolP256r1") as PEM, its certificate signed by itself for CN=`commonName` as PEM and DER,
// and both in a PKCS#12 file protected by `password`, the common name its friendly name.
struct OpensslFiles {
    std::filesystem::path key;
    std::filesystem::path pem;
    std::filesystem::path der;
    std::filesystem::path pkcs12;
};
OpensslFiles MakeFilesWithOpenssl(const std::filesystem::path& folder, const std::string& keyKind,
                                  const std::string& commonName, const std::string& password);
// A private key from a PEM file, a certificate from a DER file.
Key ReadKeyFile(const std::filesystem::path& path);
Certificate ReadCertificateFile(const std::filesystem::path& path);

void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes);
void WriteFileText(const std::filesystem::path& path, const std::string& text);

}  // namespace tavro::test

#endif
