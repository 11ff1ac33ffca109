#include "certificate_files.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace tavro::test {

namespace {

void Require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("OpenSSL: ") + what + " failed");
    }
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BnFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
struct Pkcs12Free {
    void operator()(PKCS12* file) const { PKCS12_free(file); }
};
struct StackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }  // the certificates stay the caller's
};

void SetName(X509_NAME* name, const NameEntries& entries) {
    for (const NameEntry& entry : entries) {
        Require(X509_NAME_add_entry_by_txt(name, entry.field.c_str(), entry.type,
                                           reinterpret_cast<const unsigned char*>(entry.value.data()),
                                           static_cast<int>(entry.value.size()), -1, 0) == 1,
                "name entry");
    }
}

}  // namespace

Key RsaKeyOf(int bits) {
    Key key(EVP_RSA_gen(static_cast<unsigned>(bits)));
    Require(key != nullptr, "RSA key generation");
    return key;
}

Key EcKey() {
    Key key(EVP_EC_gen("P-256"));
    Require(key != nullptr, "EC key generation");
    return key;
}

Certificate IssueCertificate(EVP_PKEY& key, const NameEntries& subject, EVP_PKEY* issuerKey, X509* issuer,
                             bool authority, Validity validity) {
    Certificate certificate(X509_new());
    Require(certificate != nullptr, "X509_new");
    Require(X509_set_version(certificate.get(), 2) == 1, "version");
    unsigned char random[8];
    Require(RAND_bytes(random, sizeof random) == 1, "RAND_bytes");
    random[0] &= 0x7F;
    const std::unique_ptr<BIGNUM, BnFree> serial(BN_bin2bn(random, sizeof random, nullptr));
    Require(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr, "serial");
    Require(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), validity.fromDays * 24 * 3600) != nullptr,
            "notBefore");
    Require(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validity.toDays * 24 * 3600) != nullptr, "notAfter");
    SetName(X509_get_subject_name(certificate.get()), subject);
    Require(X509_set_issuer_name(certificate.get(),
                                 issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(certificate.get())) == 1,
            "issuer");
    Require(X509_set_pubkey(certificate.get(), &key) == 1, "public key");
    if (authority) {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, issuer ? issuer : certificate.get(), certificate.get(), nullptr, nullptr, 0);
        X509_EXTENSION* constraints = X509V3_EXT_conf_nid(nullptr, &context, NID_basic_constraints, "critical,CA:TRUE");
        Require(constraints != nullptr && X509_add_ext(certificate.get(), constraints, -1) == 1, "CA extension");
        X509_EXTENSION_free(constraints);
    }
    Require(X509_sign(certificate.get(), issuerKey ? issuerKey : &key, EVP_sha256()) > 0, "signing");
    return certificate;
}

void AddExtension(X509& certificate, const std::string& name, const std::string& value, EVP_PKEY& signer) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, &certificate, &certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_nconf(nullptr, &context, name.c_str(), value.c_str());
    const bool added = extension != nullptr && X509_add_ext(&certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    Require(added, "extension");
    Require(X509_sign(&certificate, &signer, EVP_sha256()) > 0, "signing");
}

Bytes Pkcs12File(const Pkcs12Contents& contents) {
    const std::unique_ptr<STACK_OF(X509), StackFree> authorities(sk_X509_new_null());
    for (X509* authority : contents.authorities) {
        sk_X509_push(authorities.get(), authority);
    }
    int keyAlgorithm = 0;  // the library's default (PBES2 / AES-256-CBC)
    int certificateAlgorithm = 0;
    int macIterations = PKCS12_DEFAULT_ITER;
    if (contents.protection == Pkcs12Protection::Legacy) {
        keyAlgorithm = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
        certificateAlgorithm = NID_pbe_WithSHA1And40BitRC2_CBC;
    } else if (contents.protection == Pkcs12Protection::NoMac) {
        macIterations = -1;
    }
    const char* password = contents.password ? contents.password->c_str() : nullptr;
    const char* name = contents.friendlyName ? contents.friendlyName->c_str() : nullptr;
    const std::unique_ptr<PKCS12, Pkcs12Free> file(PKCS12_create(password, name, contents.key, contents.certificate,
                                                                authorities.get(), keyAlgorithm, certificateAlgorithm,
                                                                PKCS12_DEFAULT_ITER, macIterations, 0));
    Require(file != nullptr, "PKCS12_create");
    if (contents.protection == Pkcs12Protection::Legacy) {
        Require(PKCS12_set_mac(file.get(), password, -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha1()) == 1, "SHA-1 MAC");
    }
    const int length = i2d_PKCS12(file.get(), nullptr);
    Require(length > 0, "i2d_PKCS12");
    Bytes bytes(static_cast<std::size_t>(length));
    unsigned char* cursor = bytes.data();
    i2d_PKCS12(file.get(), &cursor);
    return bytes;
}

Bytes DerOf(const X509& certificate) {
    const int length = i2d_X509(&certificate, nullptr);
    Require(length > 0, "i2d_X509");
    Bytes bytes(static_cast<std::size_t>(length));
    unsigned char* cursor = bytes.data();
    i2d_X509(&certificate, &cursor);
    return bytes;
}

std::string PemOf(const X509& certificate) {
    const std::unique_ptr<BIO, BioFree> memory(BIO_new(BIO_s_mem()));
    Require(PEM_write_bio_X509(memory.get(), &certificate) == 1, "PEM_write_bio_X509");
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

Bytes ModulusOf(const EVP_PKEY& key) {
    return RsaNumberOf(key, OSSL_PKEY_PARAM_RSA_N);
}

Bytes ExponentOf(const EVP_PKEY& key) {
    return RsaNumberOf(key, OSSL_PKEY_PARAM_RSA_E);
}

Bytes Sha1Of(const Bytes& data) {
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    Require(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr) == 1, "SHA-1");
    digest.resize(length);
    return digest;
}

void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void WriteFileText(const std::filesystem::path& path, const std::string& text) {
    WriteFileBytes(path, Bytes(text.begin(), text.end()));
}

}  // namespace tavro::test
