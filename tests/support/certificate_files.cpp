/*
 * Makes RSA keys, X.509 certificates and PKCS #12 files for tests, mostly through OpenSSL calls in
 * memory and, for one set of files, by running the openssl command. A certificate is issued
 * complete and signed; the functions that change it afterwards do so in place and sign it again
 * with the key they are given. The PKCS #12 variants start from an encoded file, which is parsed,
 * unpacked into containers and bags, edited, packed again from the inside out and encoded. Checks
 * go through one helper that throws std::runtime_error. The functions share no state.
 */
#include "certificate_files.h"

#include <openssl/bn.h>
#include <openssl/conf.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

#include <spawn.h>
#include <sys/wait.h>

// posix_spawnp takes the environment as an argument; handing it this one lets the child inherit
// the test's variables.
extern char** environ;

namespace tavro::test {

namespace {

// Turns a failed condition into an exception: "signing" gives "OpenSSL: signing failed". Because
// it throws, a raw pointer that has no smart pointer yet has to be released before the call, as
// AddExtension does with its extension.
void Require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("OpenSSL: ") + what + " failed");
    }
}

// The deleters in this file let std::unique_ptr release OpenSSL objects on each way out, including
// when Require throws.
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
        // Position -1 appends, so the name keeps the order of the entries. The last argument picks
        // the RDN: 0 starts a new one and -1 joins the previous one. O=A followed by CN=B gives
        // two RDNs, or a single one holding both values when CN has joinsPrevious set. The length
        // is passed explicitly, so a value may contain zero bytes.
        Require(X509_NAME_add_entry_by_txt(name, entry.field.c_str(), entry.type,
                                           reinterpret_cast<const unsigned char*>(entry.value.data()),
                                           static_cast<int>(entry.value.size()), -1, entry.joinsPrevious ? -1 : 0) == 1,
                "name entry");
    }
}

}  // namespace

// The public exponent is OpenSSL's default, 65537. A size that OpenSSL refuses yields null and
// ends in the exception.
Key RsaKeyOf(int bits) {
    Key key(EVP_RSA_gen(static_cast<unsigned>(bits)));
    Require(key != nullptr, "RSA key generation");
    return key;
}

// Builds a key from bare numbers, read as unsigned big-endian bytes. It has no private part, so it
// can go into a certificate but cannot sign one.
Key RsaPublicKeyOf(const Bytes& modulus, const Bytes& exponent) {
    const std::unique_ptr<BIGNUM, BnFree> n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
    const std::unique_ptr<BIGNUM, BnFree> e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
    const std::unique_ptr<OSSL_PARAM_BLD, void (*)(OSSL_PARAM_BLD*)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    // The builder keeps only references to the two numbers until OSSL_PARAM_BLD_to_param copies
    // them, so n and e must stay alive until then.
    Require(n && e && build && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
                OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1,
            "RSA numbers");
    const std::unique_ptr<OSSL_PARAM, void (*)(OSSL_PARAM*)> params(OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
    const std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                        EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    Require(params && context && EVP_PKEY_fromdata_init(context.get()) == 1 &&
                EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) == 1,
            "RSA public key");
    return Key(made);
}

// Without an issuer the certificate names itself as issuer, and without an issuerKey it is signed
// with its own key; leaving out both gives a self-signed certificate. The signature covers all the
// other fields, so signing comes last.
Certificate IssueCertificate(EVP_PKEY& key, const NameEntries& subject, EVP_PKEY* issuerKey, X509* issuer,
                             bool authority, Validity validity) {
    Certificate certificate(X509_new());
    Require(certificate != nullptr, "X509_new");
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    Require(X509_set_version(certificate.get(), 2) == 1, "version");
    unsigned char random[8];
    Require(RAND_bytes(random, sizeof random) == 1, "RAND_bytes");
    // Clears the top bit, so a first byte of 0xF3 becomes 0x73. The serial then stays below 2^63
    // and its DER form needs no extra leading zero byte, which keeps it within 8 bytes.
    random[0] &= 0x7F;
    const std::unique_ptr<BIGNUM, BnFree> serial(BN_bin2bn(random, sizeof random, nullptr));
    Require(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr, "serial");
    // The offset is in seconds from now: fromDays of -1 gives -86400, a certificate that has been
    // valid since yesterday.
    Require(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), validity.fromDays * 24 * 3600) != nullptr,
            "notBefore");
    Require(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validity.toDays * 24 * 3600) != nullptr, "notAfter");
    SetName(X509_get_subject_name(certificate.get()), subject);
    // The name is copied, so for a self-issued certificate the subject must already be filled in
    // at this point.
    Require(X509_set_issuer_name(certificate.get(),
                                 issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(certificate.get())) == 1,
            "issuer");
    Require(X509_set_pubkey(certificate.get(), &key) == 1, "public key");
    if (authority) {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        // Extension builders look up issuer and subject data here; a self-issued certificate
        // stands in for both.
        X509V3_set_ctx(&context, issuer ? issuer : certificate.get(), certificate.get(), nullptr, nullptr, 0);
        X509_EXTENSION* constraints = X509V3_EXT_conf_nid(nullptr, &context, NID_basic_constraints, "critical,CA:TRUE");
        // X509_add_ext stores a copy, so the extension made here still has to be freed.
        Require(constraints != nullptr && X509_add_ext(certificate.get(), constraints, -1) == 1, "CA extension");
        X509_EXTENSION_free(constraints);
    }
    // X509_sign returns the signature's length, so success is any value above 0 rather than
    // exactly 1.
    Require(X509_sign(certificate.get(), issuerKey ? issuerKey : &key, EVP_sha256()) > 0, "signing");
    return certificate;
}

// Name and value use the syntax of OpenSSL configuration files, for example "keyUsage" and
// "critical,digitalSignature". The extension is appended even if one of that name exists already.
// The change invalidates the old signature, hence the new one; signer must be the issuer's key if
// the certificate is still to verify against its issuer.
void AddExtension(X509& certificate, const std::string& name, const std::string& value, EVP_PKEY& signer) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is given as its own issuer, so a value derived from the issuer is taken from
    // this certificate, even when another one issued it.
    X509V3_set_ctx(&context, &certificate, &certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_nconf(nullptr, &context, name.c_str(), value.c_str());
    const bool added = extension != nullptr && X509_add_ext(&certificate, extension, -1) == 1;
    // Freed before the check, so that a throw leaks nothing; freeing null does nothing.
    X509_EXTENSION_free(extension);
    Require(added, "extension");
    Require(X509_sign(&certificate, &signer, EVP_sha256()) > 0, "signing");
}

// Does the work of AddExtension for values too structured for one line: the value can point to a
// section, as in "@names", and `sections` holds the text with [names] in it.
void AddExtensionWithSections(X509& certificate, const std::string& name, const std::string& value,
                              const std::string& sections, EVP_PKEY& signer) {
    const std::unique_ptr<CONF, void (*)(CONF*)> configuration(NCONF_new(nullptr), NCONF_free);
    const std::unique_ptr<BIO, BioFree> text(BIO_new_mem_buf(sections.data(), static_cast<int>(sections.size())));
    long line = 0;
    Require(configuration && text && NCONF_load_bio(configuration.get(), text.get(), &line) == 1, "sections");
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, &certificate, &certificate, nullptr, nullptr, 0);
    // Connects the parsed sections to the context, where extension builders look them up; without
    // this a reference to a section cannot be resolved.
    X509V3_set_nconf(&context, configuration.get());
    X509_EXTENSION* extension = X509V3_EXT_nconf(configuration.get(), &context, name.c_str(), value.c_str());
    const bool added = extension != nullptr && X509_add_ext(&certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    Require(added, "extension");
    Require(X509_sign(&certificate, &signer, EVP_sha256()) > 0, "signing");
}

namespace {

struct TimeFree {
    void operator()(ASN1_TIME* time) const { ASN1_TIME_free(time); }
};

// Stores the text unchecked, so a test can also write times that are malformed or use the wrong
// type. Only 13 characters ending in Z count as UTCTime: "250101000000Z" does, while
// "20250101000000Z" has 15 and becomes GeneralizedTime, as does everything else.
std::unique_ptr<ASN1_TIME, TimeFree> TimeAsWritten(const std::string& text) {
    const bool utc = text.size() == 13 && text.back() == 'Z';
    std::unique_ptr<ASN1_TIME, TimeFree> time(ASN1_STRING_type_new(utc ? V_ASN1_UTCTIME : V_ASN1_GENERALIZEDTIME));
    Require(time && ASN1_STRING_set(time.get(), text.data(), static_cast<int>(text.size())) == 1, "time");
    return time;
}

}  // namespace

void SetValidityTimes(X509& certificate, const std::string& notBefore, const std::string& notAfter, EVP_PKEY& signer) {
    // The set1 calls copy the time, so the temporaries may go at the end of the statement.
    Require(X509_set1_notBefore(&certificate, TimeAsWritten(notBefore).get()) == 1 &&
                X509_set1_notAfter(&certificate, TimeAsWritten(notAfter).get()) == 1,
            "validity");
    Require(X509_sign(&certificate, &signer, EVP_sha256()) > 0, "signing");
}

Bytes Pkcs12File(const Pkcs12Contents& contents) {
    // The stack only borrows the certificates, which is why its deleter frees the stack and not
    // its elements.
    const std::unique_ptr<STACK_OF(X509), StackFree> authorities(sk_X509_new_null());
    for (X509* authority : contents.authorities) {
        sk_X509_push(authorities.get(), authority);
    }
    int keyAlgorithm = 0;  // the library's default (PBES2 / AES-256-CBC)
    int certificateAlgorithm = 0;
    int macIterations = PKCS12_DEFAULT_ITER;
    if (contents.protection == Pkcs12Protection::Legacy) {
        // The old pairing of 3DES for the key and 40-bit RC2 for the certificates. OpenSSL 3 has
        // RC2 only in its legacy provider, so this choice depends on that provider being loaded.
        keyAlgorithm = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
        certificateAlgorithm = NID_pbe_WithSHA1And40BitRC2_CBC;
    } else if (contents.protection == Pkcs12Protection::NoMac) {
        // A MAC count of -1 tells PKCS12_create to leave the MAC out.
        macIterations = -1;
    }
    // An absent password reaches OpenSSL as null, which keeps it distinct from an empty one.
    const char* password = contents.password ? contents.password->c_str() : nullptr;
    const char* name = contents.friendlyName ? contents.friendlyName->c_str() : nullptr;
    const std::unique_ptr<PKCS12, Pkcs12Free> file(PKCS12_create(password, name, contents.key, contents.certificate,
                                                                authorities.get(), keyAlgorithm, certificateAlgorithm,
                                                                PKCS12_DEFAULT_ITER, macIterations, 0));
    Require(file != nullptr, "PKCS12_create");
    if (contents.protection == Pkcs12Protection::Legacy) {
        // Replaces the MAC that PKCS12_create made with its default digest. The null salt makes
        // OpenSSL draw a random one.
        Require(PKCS12_set_mac(file.get(), password, -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha1()) == 1, "SHA-1 MAC");
    }
    // The first call, with no buffer, only measures; the second writes. i2d moves the pointer it
    // is given past the output, so it gets a separate cursor.
    const int length = i2d_PKCS12(file.get(), nullptr);
    Require(length > 0, "i2d_PKCS12");
    Bytes bytes(static_cast<std::size_t>(length));
    unsigned char* cursor = bytes.data();
    i2d_PKCS12(file.get(), &cursor);
    return bytes;
}

namespace {

// Unlike StackFree, this frees the elements too: the unpack functions create them for the caller.
// An element taken out or overwritten by hand therefore needs its own release.
struct ContainersFree {
    void operator()(STACK_OF(PKCS7) * containers) const { sk_PKCS7_pop_free(containers, PKCS7_free); }
};
struct SafeBagsFree {
    void operator()(STACK_OF(PKCS12_SAFEBAG) * bags) const { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
};
using Containers = std::unique_ptr<STACK_OF(PKCS7), ContainersFree>;
using SafeBags = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), SafeBagsFree>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Pkcs12Free>;

Pkcs12Ptr ParsePkcs12(const Bytes& file) {
    const unsigned char* cursor = file.data();
    Pkcs12Ptr parsed(d2i_PKCS12(nullptr, &cursor, static_cast<long>(file.size())));
    Require(parsed != nullptr, "d2i_PKCS12");
    return parsed;
}

Bytes EncodePkcs12(PKCS12* file) {
    const int length = i2d_PKCS12(file, nullptr);
    Require(length > 0, "i2d_PKCS12");
    Bytes bytes(static_cast<std::size_t>(length));
    unsigned char* cursor = bytes.data();
    i2d_PKCS12(file, &cursor);
    return bytes;
}

template <typename T>
void Repack(const ASN1_ITEM* item, T* parameters, ASN1_TYPE** into) {
    // When `into` already holds a value, it is updated in place, so the structure around it keeps
    // its pointer.
    Require(ASN1_TYPE_pack_sequence(item, parameters, into) != nullptr, "ASN1_TYPE_pack_sequence");
}

// Sets the iteration count in the parameters of a password-based encryption (PBES2 with PBKDF2,
// or the older schemes' salt and count).
void SetCount(X509_ALGOR* algorithm, std::uint64_t count) {
    // The parameters are stored encoded, so each layer is unpacked into a copy, changed and packed
    // back. Only the stated number changes: the ciphertext was made with the old count, and a key
    // derived with a different one will not decrypt it.
    if (OBJ_obj2nid(algorithm->algorithm) != NID_pbes2) {
        PBEPARAM* parameters =
            static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter));
        Require(parameters != nullptr && ASN1_INTEGER_set_uint64(parameters->iter, count) == 1, "PBE count");
        Repack(ASN1_ITEM_rptr(PBEPARAM), parameters, &algorithm->parameter);
        PBEPARAM_free(parameters);
        return;
    }
    PBE2PARAM* scheme =
        static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter));
    Require(scheme != nullptr, "PBES2 parameters");
    PBKDF2PARAM* derivation = static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), scheme->keyfunc->parameter));
    Require(derivation != nullptr && ASN1_INTEGER_set_uint64(derivation->iter, count) == 1, "PBKDF2 count");
    // The inner layer goes first: the PBKDF2 parameters lie inside the PBES2 ones, and packing the
    // outer layer earlier would encode the old count.
    Repack(ASN1_ITEM_rptr(PBKDF2PARAM), derivation, &scheme->keyfunc->parameter);
    Repack(ASN1_ITEM_rptr(PBE2PARAM), scheme, &algorithm->parameter);
    PBKDF2PARAM_free(derivation);
    PBE2PARAM_free(scheme);
}

// Finds the first encrypted key. The result points into its bag, so it is valid only while `bags`
// lives and must not be freed.
X509_ALGOR* KeyEncryption(STACK_OF(PKCS12_SAFEBAG) * bags) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        if (PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag) {
            const X509_ALGOR* algorithm = nullptr;
            X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
            // The getter offers only const access, but the object belongs to the bag and is ours
            // to edit.
            return const_cast<X509_ALGOR*>(algorithm);
        }
    }
    throw std::runtime_error("no shrouded key");
}

// Returns an index rather than the container, because WithKeyEncryptionEdited has to replace the
// element at that place.
int ContainerIndex(STACK_OF(PKCS7) * containers, int type) {
    for (int i = 0; i < sk_PKCS7_num(containers); ++i) {
        if (OBJ_obj2nid(sk_PKCS7_value(containers, i)->type) == type)
            return i;
    }
    throw std::runtime_error("no such container");
}

// `file` with `edit` run on the encryption of its key (in its plain container), encoded again.
template <typename Edit>
Bytes WithKeyEncryptionEdited(const Bytes& file, Edit edit) {
    // The MAC, if the file has one, is carried over unchanged, so it still belongs to the contents
    // before the edit.
    const Pkcs12Ptr parsed = ParsePkcs12(file);
    const Containers containers(PKCS12_unpack_authsafes(parsed.get()));
    Require(containers != nullptr, "PKCS12_unpack_authsafes");
    const int plain = ContainerIndex(containers.get(), NID_pkcs7_data);
    const SafeBags bags(PKCS12_unpack_p7data(sk_PKCS7_value(containers.get(), plain)));
    Require(bags != nullptr, "PKCS12_unpack_p7data");
    // The edit changes the unpacked bags only; it reaches the result through the two packing steps
    // below, bags into container and containers into file.
    edit(KeyEncryption(bags.get()));
    PKCS7* packed = PKCS12_pack_p7data(bags.get());
    Require(packed != nullptr, "PKCS12_pack_p7data");
    // sk_PKCS7_set overwrites the slot without freeing what was there, so the old container goes
    // first. From then on the stack owns the new one.
    PKCS7_free(sk_PKCS7_value(containers.get(), plain));
    sk_PKCS7_set(containers.get(), plain, packed);
    Require(PKCS12_pack_authsafes(parsed.get(), containers.get()) == 1, "PKCS12_pack_authsafes");
    return EncodePkcs12(parsed.get());
}

}  // namespace

// Makes a file that claims another iteration count without redoing the cryptography, so what was
// computed with the old count stays as it is. Any part other than the key or the MAC means the
// encrypted container.
Bytes WithIterationCount(const Bytes& file, Pkcs12Part part, std::uint64_t count) {
    if (part == Pkcs12Part::Key)
        return WithKeyEncryptionEdited(file, [count](X509_ALGOR* algorithm) { SetCount(algorithm, count); });
    const Pkcs12Ptr parsed = ParsePkcs12(file);
    if (part == Pkcs12Part::Mac) {
        const ASN1_INTEGER* iterations = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, parsed.get());
        // Null when the file has no MAC, or when the MAC leaves its count out, which stands for 1.
        Require(iterations != nullptr, "MAC count");
        // The MAC data lies outside the containers, so nothing needs unpacking or packing here.
        Require(ASN1_INTEGER_set_uint64(const_cast<ASN1_INTEGER*>(iterations), count) == 1, "MAC count");
        return EncodePkcs12(parsed.get());
    }
    const Containers containers(PKCS12_unpack_authsafes(parsed.get()));
    Require(containers != nullptr, "PKCS12_unpack_authsafes");
    PKCS7* encrypted = sk_PKCS7_value(containers.get(), ContainerIndex(containers.get(), NID_pkcs7_encrypted));
    SetCount(encrypted->d.encrypted->enc_data->algorithm, count);
    Require(PKCS12_pack_authsafes(parsed.get(), containers.get()) == 1, "PKCS12_pack_authsafes");
    return EncodePkcs12(parsed.get());
}

// Swaps the description of the key's encryption for PBES2 with scrypt and leaves the ciphertext
// alone, so the key can no longer be decrypted. OpenSSL checks the numbers when building the
// description: a cost that is not a power of two, such as 1000, gives null and an exception.
Bytes WithScryptKey(const Bytes& file, std::uint64_t cost, std::uint64_t blockSize, std::uint64_t parallelism) {
    return WithKeyEncryptionEdited(file, [&](X509_ALGOR* algorithm) {
        unsigned char salt[8] = {};
        X509_ALGOR* scrypt = PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), salt, sizeof salt, nullptr, cost, blockSize,
                                                   parallelism);
        Require(scrypt != nullptr, "PKCS5_pbe2_set_scrypt");
        // Copies into the existing structure because the bag owns it. The result is kept until the
        // temporary is freed, so a failed copy does not leak it.
        const int copied = X509_ALGOR_copy(algorithm, scrypt);
        X509_ALGOR_free(scrypt);
        Require(copied == 1, "X509_ALGOR_copy");
    });
}

// Puts the key inside the encrypted container with a changed count, while that container and the
// MAC are made anew and match the password. A reader thus gets through both before it meets the
// key's count. The result has AES-256 on the container and a SHA-256 MAC, whichever protection
// `contents` asks for.
Bytes Pkcs12WithSealedKey(const Pkcs12Contents& contents, std::uint64_t keyCount) {
    Require(contents.password.has_value(), "a password");
    const char* password = contents.password->c_str();
    const Pkcs12Ptr parsed = ParsePkcs12(Pkcs12File(contents));
    const Containers containers(PKCS12_unpack_authsafes(parsed.get()));
    Require(containers != nullptr, "PKCS12_unpack_authsafes");
    // The -1 lets OpenSSL measure the password, which therefore ends at its first zero byte.
    const SafeBags sealed(PKCS12_unpack_p7encdata(
        sk_PKCS7_value(containers.get(), ContainerIndex(containers.get(), NID_pkcs7_encrypted)), password, -1));
    SafeBags plain(PKCS12_unpack_p7data(sk_PKCS7_value(containers.get(), ContainerIndex(containers.get(), NID_pkcs7_data))));
    Require(sealed != nullptr && plain != nullptr, "unpacking the containers");
    SetCount(KeyEncryption(plain.get()), keyCount);
    // The key bags move to the sealed container: the plain one is left empty and dropped.
    while (sk_PKCS12_SAFEBAG_num(plain.get()) > 0)
        sk_PKCS12_SAFEBAG_push(sealed.get(), sk_PKCS12_SAFEBAG_shift(plain.get()));
    const Containers rebuilt(sk_PKCS7_new_null());
    // Given a plain cipher instead of a password-based scheme, OpenSSL uses PBES2. After a
    // successful push the stack owns the container.
    PKCS7* container = PKCS12_pack_p7encdata(NID_aes_256_cbc, password, -1, nullptr, 0, PKCS12_DEFAULT_ITER, sealed.get());
    Require(container != nullptr && sk_PKCS7_push(rebuilt.get(), container) > 0, "PKCS12_pack_p7encdata");
    Require(PKCS12_pack_authsafes(parsed.get(), rebuilt.get()) == 1, "PKCS12_pack_authsafes");
    // The MAC is computed over the packed containers, so it has to come after
    // PKCS12_pack_authsafes.
    Require(PKCS12_set_mac(parsed.get(), password, -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha256()) == 1,
            "PKCS12_set_mac");
    return EncodePkcs12(parsed.get());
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
    // `data` points into the BIO's own buffer, which goes when `memory` does, so the text is
    // copied out by length.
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
    // Sized for the largest digest (64 bytes) and then cut to the length reported, 20 for SHA-1.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    Require(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr) == 1, "SHA-1");
    digest.resize(length);
    return digest;
}

// Replaces an existing file but does not create missing folders. A failed open leaves the stream
// in a failed state, so the check after the write catches it as well.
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

namespace {

// Runs the openssl command with `arguments`; throws unless it ends with 0. What it writes goes
// where the test's own output goes.
void RunOpenssl(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"openssl"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : command) {
        // These pointers lead into the strings of `command`, which must not change or go away
        // before the spawn.
        argv.push_back(argument.data());
    }
    // The argument list has to end with a null pointer.
    argv.push_back(nullptr);
    pid_t child = 0;
    // Searches PATH for the program. posix_spawnp returns 0 or an error number, not -1.
    Require(posix_spawnp(&child, "openssl", nullptr, nullptr, argv.data(), environ) == 0, "spawning openssl");
    int status = 0;
    // Waiting also reaps the child. One ended by a signal counts as failed, since WIFEXITED is
    // then false. The first argument names the step, as in "OpenSSL: openssl req failed", so the
    // list must not be empty.
    Require(waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0,
            ("openssl " + arguments.front()).c_str());
}

}  // namespace

// Creates a key and a self-signed certificate valid for two days, then derives the DER and PKCS
// #12 files from them. Any keyKind other than "RSA" is taken as a curve name: "P-256" becomes
// "ec_paramgen_curve:P-256".
OpensslFiles MakeFilesWithOpenssl(const std::filesystem::path& folder, const std::string& keyKind,
                                  const std::string& commonName, const std::string& password) {
    std::filesystem::create_directories(folder);
    const OpensslFiles files{folder / "key.pem", folder / "certificate.pem", folder / "certificate.cer",
                             folder / "bundle.p12"};
    std::vector<std::string> newKey = {"-newkey", "rsa:2048"};
    if (keyKind != "RSA") {
        newKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:" + keyKind};
    }
    std::vector<std::string> request = {"req", "-x509"};
    request.insert(request.end(), newKey.begin(), newKey.end());
    // With -nodes the key is written unencrypted, so ReadKeyFile can load it without a password.
    // In -subj a slash starts the next field, so commonName should not contain one.
    request.insert(request.end(), {"-nodes", "-keyout", files.key.string(), "-out", files.pem.string(), "-subj",
                                   "/CN=" + commonName, "-days", "2"});
    // This has to run first, as the two commands after it read the key and certificate it writes.
    RunOpenssl(request);
    RunOpenssl({"x509", "-in", files.pem.string(), "-outform", "DER", "-out", files.der.string()});
    RunOpenssl({"pkcs12", "-export", "-inkey", files.key.string(), "-in", files.pem.string(), "-name", commonName,
                "-passout", "pass:" + password, "-out", files.pkcs12.string()});
    return files;
}

Key ReadKeyFile(const std::filesystem::path& path) {
    const std::unique_ptr<BIO, BioFree> file(BIO_new_file(path.c_str(), "rb"));
    // A file that cannot be opened gives a null BIO; the read is then skipped and the check below
    // throws.
    Key key(file ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr);
    Require(key != nullptr, "reading a PEM key");
    return key;
}

// Expects DER, such as the certificate.cer made by MakeFilesWithOpenssl; a PEM file fails to parse
// and throws.
Certificate ReadCertificateFile(const std::filesystem::path& path) {
    const std::unique_ptr<BIO, BioFree> file(BIO_new_file(path.c_str(), "rb"));
    Certificate certificate(file ? d2i_X509_bio(file.get(), nullptr) : nullptr);
    Require(certificate != nullptr, "reading a DER certificate");
    return certificate;
}

}  // namespace tavro::test
