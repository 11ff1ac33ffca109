// The import of a certificate file: the password check and the reading of the file's bytes
// (PKCS#12, DER or PEM, chosen by content), then, for what was read, the duplicate checks against
// the object tables and the objects created through the scripted module.
//
// Input: a byte of choices, a byte with the password's length, the password (UTF-8), the file.
// Choices: bits 0 to 3 put on the token, before the import, the file's certificate, its first CA
// certificate, its private key's identifier, its certificate's public key; bits 4 to 6: the
// number of the object creation that fails (0: none).
#include "FuzzSupport.h"
#include "token/ImportFile.h"
#include "token/KeyrionManagerMain.h"

#include <openssl/core_names.h>
#include <openssl/sha.h>

#include <array>

namespace {

Bytes CertificateDer(X509* certificate)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    Bytes bytes;
    if (length > 0)
        bytes.assign(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

Bytes RsaNumber(const EVP_PKEY* key, const char* name)
{
    BIGNUM* number = nullptr;
    if (!key || !EVP_PKEY_get_bn_param(key, name, &number))
        return {};
    Bytes bytes(size_t(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    BN_free(number);
    return bytes;
}

// The identifier the import gives a key: the SHA-1 of its modulus.
Bytes KeyId(const EVP_PKEY* key)
{
    const Bytes modulus = RsaNumber(key, OSSL_PKEY_PARAM_RSA_N);
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(modulus.data(), modulus.size(), digest.data());
    return digest;
}

// Appends `entry` to a table and keeps its count in step.
template <typename Entry>
Entry& Append(std::vector<Entry>& table, CK_ULONG& count)
{
    table.emplace_back();
    count = table.size();
    return table.back();
}

void PutOnToken(KeyrionManagerMain& manager, const ImportFileContent& content, uint8_t choices)
{
    if ((choices & 1) && content.certificate)
        Append(manager.certificates, manager.certificateCount).value = CertificateDer(content.certificate.get());
    if ((choices & 2) && content.authorities && sk_X509_num(content.authorities.get()) > 0)
        Append(manager.certificates, manager.certificateCount).value =
            CertificateDer(sk_X509_value(content.authorities.get(), 0));
    if ((choices & 4) && content.key)
        Append(manager.privateKeys, manager.privateKeyCount).id = KeyId(content.key.get());
    if ((choices & 8) && content.certificate) {
        const EVP_PKEY* publicKey = X509_get0_pubkey(content.certificate.get());
        PublicKeyEntry& entry = Append(manager.publicKeys, manager.publicKeyCount);
        entry.modulus = RsaNumber(publicKey, OSSL_PKEY_PARAM_RSA_N);
        entry.exponent = RsaNumber(publicKey, OSSL_PKEY_PARAM_RSA_E);
    }
}

BioPtr MemoryFile(const uint8_t* data, size_t size)
{
    return BioPtr(BIO_new_mem_buf(data, int(size)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ScriptedManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size - 2 < data[1] || size > (1u << 20))
        return 0;
    const uint8_t choices = data[0];
    const wxString password = wxString::FromUTF8(reinterpret_cast<const char*>(data + 2), data[1]);
    const uint8_t* file = data + 2 + data[1];
    const size_t fileSize = size - 2 - data[1];

    CheckFilePassword(MemoryFile(file, fileSize).get(), password);
    const ImportFileContent content = ReadImportFile(MemoryFile(file, fileSize).get(), password);
    if (content.status != ImportFileContent::Read)
        return 0;

    // One result per object creation: the chosen one fails.
    static std::array<uint8_t, 8> results;
    results.fill(0);
    if (const int failing = (choices >> 4) & 7)
        results[size_t(failing - 1)] = 1;
    KeyrionManagerMain& manager = FreshConnection(results.data(), results.size());
    manager.loggedIn = true;
    PutOnToken(manager, content, choices);
    manager.ImportFileObjects(content);
    return 0;
}
