// Certificates and their keys onto the card: a PKCS#12 file (certificate, RSA or elliptic-curve
// private key, CA certificates) or a DER or PEM certificate, each object created with its template,
// undone in reverse order when a later one fails.
#include "token/KeyrionManagerMain.h"

#include "token/CardThread.h"
#include "token/ImportFile.h"
#include "token/KeyIdentifier.h"
#include "token/OpenSsl.h"
#include "token/Pkcs12Iterations.h"
#include "token/UserConversation.h"
#include "token/Utf8Text.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <wx/intl.h>

namespace {

// A password as the C string OpenSSL takes, wiped when it goes.
class PasswordText {
public:
    explicit PasswordText(const wxString& text)
    {
        const wxScopedCharBuffer utf8 = text.utf8_str();
        // Room for the terminator first: growing the buffer would release a block holding the
        // password without wiping it.
        bytes.reserve(utf8.length() + 1);
        bytes.assign(utf8.data(), utf8.data() + utf8.length());
        bytes.push_back('\0');
        OPENSSL_cleanse(const_cast<char*>(utf8.data()), utf8.length());
    }
    ~PasswordText() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    PasswordText(const PasswordText&) = delete;
    PasswordText& operator=(const PasswordText&) = delete;

    const char* get() const { return bytes.data(); }

private:
    std::vector<char> bytes;
};

int NoPassword(char*, int, int, void*)
{
    return 0;
}

BioPtr OpenFile(const wxString& path)
{
    return BioPtr(BIO_new_file(path.fn_str(), "rb"));
}

// A DER certificate, else the first PEM certificate of the file.
X509Ptr ReadCertificate(BIO* file)
{
    if (!file)
        return nullptr;
    BIO_reset(file);
    X509Ptr certificate(d2i_X509_bio(file, nullptr));
    if (certificate)
        return certificate;
    BIO_reset(file);
    return X509Ptr(PEM_read_bio_X509(file, nullptr, NoPassword, nullptr));
}

// Files exported with an empty password carry it either as nothing or as an empty string.
bool MacOpens(PKCS12* file, const wxString& password)
{
    if (password.empty())
        return PKCS12_verify_mac(file, "", 0) == 1 || PKCS12_verify_mac(file, nullptr, 0) == 1;
    const PasswordText text(password);
    return PKCS12_verify_mac(file, text.get(), -1) == 1;
}

template <typename T, int (*Encode)(const T*, unsigned char**)>
Bytes Der(const T* object)
{
    const int length = object ? Encode(object, nullptr) : 0;
    if (length <= 0)
        return {};
    Bytes bytes(static_cast<size_t>(length));
    unsigned char* cursor = bytes.data();
    Encode(object, &cursor);
    return bytes;
}

bool IsRsa(const EVP_PKEY* key)
{
    return key && EVP_PKEY_is_a(key, "RSA");
}

bool IsEc(const EVP_PKEY* key)
{
    return key && EVP_PKEY_is_a(key, "EC");
}

// The named curve of an elliptic-curve key; nothing for another key and for explicit parameters.
std::optional<EcCurve> NamedCurveOf(const EVP_PKEY* key)
{
    char group[64] = {};
    if (!IsEc(key) || !EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr))
        return std::nullopt;
    int nid = EC_curve_nist2nid(group);
    if (nid == NID_undef)
        nid = OBJ_sn2nid(group);
    return CurveOfParams(ParamsOfCurve(nid));
}

// A key the import does not take, named for the user: its curve's name for Edwards and Montgomery
// keys ("Ed25519"), else its type as OpenSSL names it ("DSA", "EC" for explicit parameters).
wxString KeyName(const EVP_PKEY* key)
{
    const int type = EVP_PKEY_get_id(key);
    if (type == NID_ED25519 || type == NID_ED448 || type == NID_X25519 || type == NID_X448) {
        if (const std::optional<EcCurve> curve = CurveOfParams(ParamsOfCurve(type)))
            return curve->name;
    }
    const char* name = EVP_PKEY_get0_type_name(key);
    return name ? wxString(name) : wxString();
}

// The file's private key goes onto the card as RSA, or as EC on the curve its certificate's key
// has too.
bool Importable(const EVP_PKEY* key, const EVP_PKEY* certified)
{
    if (IsRsa(key))
        return IsRsa(certified);
    const std::optional<EcCurve> curve = NamedCurveOf(key), certifiedCurve = NamedCurveOf(certified);
    return curve && certifiedCurve && curve->nid == certifiedCurve->nid;
}

// What a card answers C_CreateObject for an elliptic-curve key whose curve it does not take. A
// value refused in a public key, once its private key was taken on the same curve, is its point's.
bool RefusesCurve(CK_RV rv, CK_OBJECT_CLASS objectClass)
{
    return rv == CKR_CURVE_NOT_SUPPORTED || rv == CKR_DOMAIN_PARAMS_INVALID ||
           (rv == CKR_ATTRIBUTE_VALUE_INVALID && objectClass == CKO_PRIVATE_KEY);
}

// An RSA number, big-endian without leading zero bytes.
Bytes RsaNumber(const EVP_PKEY* key, const char* name)
{
    BIGNUM* number = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &number))
        return {};
    const std::unique_ptr<BIGNUM, OpenSslDeleter<BIGNUM, BN_clear_free>> owned(number);
    Bytes bytes(size_t(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    return bytes;
}

// An elliptic-curve key's private value, big-endian at the curve's full length (PKCS#11 wants it
// padded with zero bytes in front).
Bytes EcPrivateValue(const EVP_PKEY* key, const EcCurve& curve)
{
    BIGNUM* number = nullptr;
    if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &number))
        return {};
    const std::unique_ptr<BIGNUM, OpenSslDeleter<BIGNUM, BN_clear_free>> owned(number);
    Bytes bytes((curve.bits + 7) / 8);
    if (BN_bn2binpad(number, bytes.data(), int(bytes.size())) < 0)
        return {};
    return bytes;
}

// CKA_EC_POINT as PKCS#11 2.40 has it: the uncompressed point in a DER OCTET STRING. (Some older
// modules want the bare point instead; they refuse this public key, and the import is undone.)
Bytes WrappedPoint(const Bytes& point)
{
    const std::unique_ptr<ASN1_OCTET_STRING, OpenSslDeleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>> octets(
        ASN1_OCTET_STRING_new());
    if (!octets || !ASN1_OCTET_STRING_set(octets.get(), point.data(), int(point.size())))
        return {};
    return Der<ASN1_OCTET_STRING, i2d_ASN1_OCTET_STRING>(octets.get());
}

// The CKA_ID of a file's key: the SHA-1 of its RSA modulus or of its bare uncompressed point.
Bytes FileKeyIdentifier(const EVP_PKEY* key, X509* certificate)
{
    if (IsRsa(key))
        return KeyIdentifier(RsaNumber(key, OSSL_PKEY_PARAM_RSA_N));
    return PointIdentifier(CertificatePublicValue(Der<X509, i2d_X509>(certificate)));
}

// An ECDSA signature as a card gives it (r and s side by side, of equal length) verified by `key`.
bool VerifiesCardSignature(EVP_PKEY* key, const Bytes& digest, const Bytes& signature)
{
    const Bytes der = EcdsaSignatureDer(signature, signature.size() / 2);
    if (der.empty())
        return false;
    const std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> context(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    return context && EVP_PKEY_verify_init(context.get()) == 1 &&
           EVP_PKEY_verify(context.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

// What the templates of one certificate share.
struct CertificateValues {
    Bytes der;
    Bytes subject;
    Bytes issuer;
    Bytes serial;
    // The friendly name a PKCS#12 file gave it, else the value of the subject's last entry as UTF-8.
    std::string label;
};

// A name entry's value as UTF-8, whatever string type holds it (UTF-16 of a BMPString, Latin-1 of
// a T61String...); a value that does not convert is read byte for byte as Latin-1.
std::string Utf8Value(const ASN1_STRING* value)
{
    unsigned char* converted = nullptr;
    const int length = ASN1_STRING_to_UTF8(&converted, value);
    if (length < 0) {
        const std::string raw(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                              size_t(ASN1_STRING_length(value)));
        return FromUtf8OrLatin1(raw).utf8_string();
    }
    const std::string utf8(reinterpret_cast<const char*>(converted), size_t(length));
    OPENSSL_free(converted);
    return utf8;
}

std::string CertificateLabel(X509* certificate)
{
    int length = 0;
    if (const unsigned char* alias = X509_alias_get0(certificate, &length))
        return std::string(reinterpret_cast<const char*>(alias), size_t(length));
    const X509_NAME* subject = X509_get_subject_name(certificate);
    const int entries = X509_NAME_entry_count(subject);
    if (entries <= 0)
        return {};
    return CertificateLabelBytes(Utf8Value(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, entries - 1))));
}

// The certificate's label as the user reads it.
wxString LabelText(X509* certificate)
{
    return FromUtf8Replacing(CertificateLabel(certificate));
}

CertificateValues ValuesOf(X509* certificate)
{
    CertificateValues values;
    values.der = Der<X509, i2d_X509>(certificate);
    values.subject = Der<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(certificate));
    values.issuer = Der<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(certificate));
    values.serial = Der<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get0_serialNumber(certificate));
    values.label = CertificateLabel(certificate);
    return values;
}

AttributeTemplate CertificateTemplate(const CertificateValues& values, const Bytes* keyId)
{
    AttributeTemplate object;
    object.AddULong(CKA_CLASS, CKO_CERTIFICATE);
    object.AddULong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    object.Add(CKA_TOKEN, CK_BBOOL(CK_TRUE));
    object.Add(CKA_VALUE, values.der);
    object.Add(CKA_SUBJECT, values.subject);
    object.Add(CKA_LABEL, values.label);
    if (keyId)
        object.Add(CKA_ID, *keyId);
    object.Add(CKA_ISSUER, values.issuer);
    object.Add(CKA_SERIAL_NUMBER, values.serial);
    return object;
}

// What every key the import puts on the card starts with: its class and type, a token object, the
// certificate's label and subject, and the pair's identifier.
AttributeTemplate KeyTemplate(CK_OBJECT_CLASS keyClass, CK_KEY_TYPE keyType, const CertificateValues& values,
                              const Bytes& keyId)
{
    AttributeTemplate object;
    object.AddULong(CKA_CLASS, keyClass);
    object.AddULong(CKA_KEY_TYPE, keyType);
    object.Add(CKA_TOKEN, CK_BBOOL(CK_TRUE));
    object.Add(CKA_LABEL, values.label);
    object.Add(CKA_ID, keyId);
    object.Add(CKA_SUBJECT, values.subject);
    return object;
}

AttributeTemplate RsaPrivateKeyTemplate(const CertificateValues& values, const Bytes& keyId, const EVP_PKEY* key)
{
    AttributeTemplate object = KeyTemplate(CKO_PRIVATE_KEY, CKK_RSA, values, keyId);
    object.Add(CKA_MODULUS, RsaNumber(key, OSSL_PKEY_PARAM_RSA_N));
    object.Add(CKA_PUBLIC_EXPONENT, RsaNumber(key, OSSL_PKEY_PARAM_RSA_E));
    object.Add(CKA_PRIVATE_EXPONENT, RsaNumber(key, OSSL_PKEY_PARAM_RSA_D));
    object.Add(CKA_PRIME_1, RsaNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR1));
    object.Add(CKA_PRIME_2, RsaNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR2));
    object.Add(CKA_EXPONENT_1, RsaNumber(key, OSSL_PKEY_PARAM_RSA_EXPONENT1));
    object.Add(CKA_EXPONENT_2, RsaNumber(key, OSSL_PKEY_PARAM_RSA_EXPONENT2));
    object.Add(CKA_COEFFICIENT, RsaNumber(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1));
    object.Add(CKA_PRIVATE, CK_BBOOL(CK_TRUE));
    object.Add(CKA_SIGN, CK_BBOOL(CK_TRUE));
    object.Add(CKA_SIGN_RECOVER, CK_BBOOL(CK_TRUE));
    object.Add(CKA_DECRYPT, CK_BBOOL(CK_TRUE));
    object.Add(CKA_UNWRAP, CK_BBOOL(CK_TRUE));
    object.Add(CKA_SENSITIVE, CK_BBOOL(CK_TRUE));
    return object;
}

AttributeTemplate RsaPublicKeyTemplate(const CertificateValues& values, const Bytes& keyId, const Bytes& modulus,
                                       const Bytes& exponent)
{
    AttributeTemplate object = KeyTemplate(CKO_PUBLIC_KEY, CKK_RSA, values, keyId);
    object.Add(CKA_MODULUS, modulus);
    object.Add(CKA_PUBLIC_EXPONENT, exponent);
    object.Add(CKA_PRIVATE, CK_BBOOL(CK_FALSE));
    object.Add(CKA_VERIFY, CK_BBOOL(CK_TRUE));
    object.Add(CKA_VERIFY_RECOVER, CK_BBOOL(CK_TRUE));
    object.Add(CKA_DERIVE, CK_BBOOL(CK_TRUE));
    object.Add(CKA_ENCRYPT, CK_BBOOL(CK_TRUE));
    object.Add(CKA_WRAP, CK_BBOOL(CK_TRUE));
    return object;
}

// An elliptic-curve key signs (ECDSA) and agrees keys (ECDH, the way it decrypts and unwraps what
// was sent to its certificate): the uses of the RSA template that such a key has.
AttributeTemplate EcPrivateKeyTemplate(const CertificateValues& values, const Bytes& keyId, const EVP_PKEY* key,
                                       const EcCurve& curve)
{
    AttributeTemplate object = KeyTemplate(CKO_PRIVATE_KEY, CKK_EC, values, keyId);
    object.Add(CKA_EC_PARAMS, ParamsOfCurve(curve.nid));
    object.Add(CKA_VALUE, EcPrivateValue(key, curve));
    object.Add(CKA_PRIVATE, CK_BBOOL(CK_TRUE));
    object.Add(CKA_SIGN, CK_BBOOL(CK_TRUE));
    object.Add(CKA_DERIVE, CK_BBOOL(CK_TRUE));
    object.Add(CKA_SENSITIVE, CK_BBOOL(CK_TRUE));
    return object;
}

AttributeTemplate EcPublicKeyTemplate(const CertificateValues& values, const Bytes& keyId, const EcCurve& curve,
                                      const Bytes& point)
{
    AttributeTemplate object = KeyTemplate(CKO_PUBLIC_KEY, CKK_EC, values, keyId);
    object.Add(CKA_EC_PARAMS, ParamsOfCurve(curve.nid));
    object.Add(CKA_EC_POINT, WrappedPoint(point));
    object.Add(CKA_PRIVATE, CK_BBOOL(CK_FALSE));
    object.Add(CKA_VERIFY, CK_BBOOL(CK_TRUE));
    object.Add(CKA_DERIVE, CK_BBOOL(CK_TRUE));
    return object;
}

AttributeTemplate PrivateKeyTemplate(const CertificateValues& values, const Bytes& keyId, const EVP_PKEY* key)
{
    if (IsRsa(key))
        return RsaPrivateKeyTemplate(values, keyId, key);
    return EcPrivateKeyTemplate(values, keyId, key, *NamedCurveOf(key));
}

// The public half of the certificate's key.
AttributeTemplate PublicKeyTemplate(const CertificateValues& values, const Bytes& keyId, X509* certificate)
{
    const EVP_PKEY* publicKey = X509_get0_pubkey(certificate);
    if (IsRsa(publicKey))
        return RsaPublicKeyTemplate(values, keyId, RsaNumber(publicKey, OSSL_PKEY_PARAM_RSA_N),
                                    RsaNumber(publicKey, OSSL_PKEY_PARAM_RSA_E));
    return EcPublicKeyTemplate(values, keyId, *NamedCurveOf(publicKey), CertificatePublicValue(values.der));
}

} // namespace

ImportFileContent ReadImportFile(BIO* file, const wxString& password)
{
    ImportFileContent content;
    const Pkcs12Ptr pkcs12(file ? d2i_PKCS12_bio(file, nullptr) : nullptr);
    if (!pkcs12) {
        content.certificate = ReadCertificate(file);
        content.status = content.certificate ? ImportFileContent::Read : ImportFileContent::Unreadable;
        return content;
    }
    EVP_PKEY* parsedKey = nullptr;
    X509* parsedCertificate = nullptr;
    STACK_OF(X509)* parsedAuthorities = nullptr;
    const PasswordText text(password);
    if (!OpenCountsWithinBound(pkcs12.get()) || !SealedCountsWithinBound(pkcs12.get(), text.get())) {
        content.status = ImportFileContent::TooCostly;
        return content;
    }
    if (!PKCS12_parse(pkcs12.get(), text.get(), &parsedKey, &parsedCertificate, &parsedAuthorities)) {
        content.status = ImportFileContent::NotOpened;
        return content;
    }
    content.key.reset(parsedKey);
    content.certificate.reset(parsedCertificate);
    content.authorities.reset(parsedAuthorities);
    content.status = ImportFileContent::Read;
    return content;
}

PasswordCheck CheckFilePassword(BIO* file, const wxString& password)
{
    if (!file)
        return PasswordCheck::NotCertificateFile;
    if (const Pkcs12Ptr pkcs12{d2i_PKCS12_bio(file, nullptr)}) {
        if (!OpenCountsWithinBound(pkcs12.get()))
            return PasswordCheck::TooCostly;
        return MacOpens(pkcs12.get(), password) ? PasswordCheck::Opens : PasswordCheck::Refused;
    }
    return ReadCertificate(file) ? PasswordCheck::Opens : PasswordCheck::NotCertificateFile;
}

PasswordCheck CheckFilePasswordAt(const wxString& path, const wxString& password)
{
    const BioPtr file = OpenFile(path);
    // A file's iteration counts decide how long the test takes: made away from the window.
    return CardThread::Instance().Run([&] { return CheckFilePassword(file.get(), password); });
}

Message ImportMessage(const wxString& text)
{
    return {text, "Message", MessageIcon::Plain};
}

wxString SkippedObjectsNote(const std::vector<wxString>& skipped)
{
    if (skipped.empty())
        return {};
    wxString note = "\n\n" + _("Already on the card, not imported again:");
    for (const wxString& object : skipped)
        note += "\n- " + object;
    return note;
}

int KeyrionManagerMain::ImportCertificateFile(const wxString& path, const wxString& password)
{
    const std::unique_ptr<ProgressReport> progress =
        conversation.BeginProgress(_("Certificate import"), _("Import in progress...     "));
    const BioPtr file = OpenFile(path);
    const ImportFileContent content = CardThread::Instance().Run([&] { return ReadImportFile(file.get(), password); });
    if (content.status == ImportFileContent::Unreadable) {
        conversation.Tell(ImportMessage(_("Impossible to load certificate file from disk")));
        return ImportLoadError;
    }
    if (content.status == ImportFileContent::NotOpened) {
        conversation.Tell(ImportMessage(_("Certificate parsing error")));
        return ImportParseError;
    }
    if (content.status == ImportFileContent::TooCostly)
        return ImportTooCostly;
    return ImportFileObjects(content);
}

int KeyrionManagerMain::ImportFileObjects(const ImportFileContent& content)
{
    importCreatedObjects = false;
    importSkipped.clear();
    importKeyName.clear();
    // The dialog and its password prompt were open while the card could be swapped.
    if (!ShownCardStillThere())
        return ImportCardGone;
    EVP_PKEY* key = content.key.get();
    X509* certificate = content.certificate.get();
    STACK_OF(X509)* authorities = content.authorities.get();
    // Only RSA keys, and elliptic-curve keys on a named curve, with their certificate are handled;
    // anything else is refused before the card is touched.
    if (!certificate)
        return ImportUnsupported;
    if (key && !Importable(key, X509_get0_pubkey(certificate))) {
        importKeyName = KeyName(key);
        return ImportUnsupported;
    }
    // What an earlier import of the same file left: its certificate with its keys, some of its CA
    // certificates. The rest is imported; a certificate or key of the file on the card without the
    // other is not made twice.
    const bool ownOnToken = CertificateOnToken(certificate) && (!key || PublicKeyOnToken(certificate));
    if (!ownOnToken && IsAlreadyOnToken(key, certificate))
        return ImportExists;
    std::vector<X509*> missingAuthorities;
    for (int i = 0; authorities && i < sk_X509_num(authorities); ++i) {
        X509* authority = sk_X509_value(authorities, i);
        if (CertificateOnToken(authority))
            importSkipped.push_back(wxString::Format(_("the CA certificate \"%s\""), LabelText(authority)));
        else
            missingAuthorities.push_back(authority);
    }
    if (ownOnToken && missingAuthorities.empty())
        return ImportExists;
    int result = ImportOk;
    if (ownOnToken) {
        importSkipped.insert(importSkipped.begin(),
                             wxString::Format(key ? _("the certificate \"%s\" with its keys") : _("the certificate \"%s\""),
                                              LabelText(certificate)));
    } else {
        result = CreateCertificateObjects(certificate, key);
        if (result != ImportOk)
            return result;
    }
    // The first failure is the import's result.
    for (X509* authority : missingAuthorities) {
        const int created = CreateCertificateObjects(authority, nullptr);
        if (result == ImportOk)
            result = created;
    }
    return result == ImportOk && ownOnToken ? ImportCompleted : result;
}

bool KeyrionManagerMain::CertificateOnToken(X509* certificate) const
{
    const Bytes der = Der<X509, i2d_X509>(certificate);
    for (size_t i = 0; i < certificateCount; ++i) {
        if (certificates[i].value == der)
            return true;
    }
    return false;
}

const PublicKeyEntry* KeyrionManagerMain::PublicKeyOnToken(X509* certificate) const
{
    const EVP_PKEY* publicKey = X509_get0_pubkey(certificate);
    if (!IsRsa(publicKey)) {
        // A point compares in its one form: bare and uncompressed, as the table holds it.
        const Bytes point = IsEc(publicKey) ? CertificatePublicValue(Der<X509, i2d_X509>(certificate)) : Bytes{};
        for (size_t i = 0; i < publicKeyCount && !point.empty(); ++i) {
            if (publicKeys[i].keyType == CKK_EC && publicKeys[i].ecPoint == point)
                return &publicKeys[i];
        }
        return nullptr;
    }
    // The numbers compare, not their bytes: a card may give them with leading zero bytes.
    const Bytes modulus = RsaNumber(publicKey, OSSL_PKEY_PARAM_RSA_N);
    const Bytes exponent = RsaNumber(publicKey, OSSL_PKEY_PARAM_RSA_E);
    for (size_t i = 0; i < publicKeyCount; ++i) {
        if (SameNumber(publicKeys[i].modulus, modulus) && SameNumber(publicKeys[i].exponent, exponent))
            return &publicKeys[i];
    }
    return nullptr;
}

bool KeyrionManagerMain::IsAlreadyOnToken(EVP_PKEY* key, X509* certificate)
{
    if (CertificateOnToken(certificate))
        return true;
    // A certificate alone whose key pair is on the card (made there, say) joins it instead.
    if (!key)
        return false;
    const Bytes keyId = FileKeyIdentifier(key, certificate);
    for (size_t i = 0; i < privateKeyCount; ++i) {
        if (privateKeys[i].id == keyId)
            return true;
    }
    return PublicKeyOnToken(certificate) != nullptr;
}

std::vector<KeyrionManagerMain::IdentifiedObject> KeyrionManagerMain::UnidentifiedKeysOf(const PublicKeyEntry& pair,
                                                                                         X509* certificate)
{
    std::vector<IdentifiedObject> keys;
    for (size_t i = 0; i < privateKeyCount; ++i) {
        if (privateKeys[i].id.empty() && SameNumber(privateKeys[i].PublicValue(), pair.PublicValue()))
            keys.push_back({privateKeys[i].handle, {}});
    }
    // An elliptic-curve private key seldom holds its point: found by its signature instead, and
    // where it is not found at all, neither key is identified (a pair is never left one of each).
    if (keys.empty() && pair.keyType == CKK_EC) {
        const PrivateKeyEntry* privateKey = UnidentifiedPrivateKeySigningFor(pair, certificate);
        if (!privateKey)
            return {};
        keys.push_back({privateKey->handle, {}});
    }
    for (size_t i = 0; i < publicKeyCount; ++i) {
        if (publicKeys[i].id.empty() && SameNumber(publicKeys[i].PublicValue(), pair.PublicValue()))
            keys.push_back({publicKeys[i].handle, {}});
    }
    return keys;
}

const PrivateKeyEntry* KeyrionManagerMain::UnidentifiedPrivateKeySigningFor(const PublicKeyEntry& pair,
                                                                            X509* certificate)
{
    const std::optional<EcCurve> curve = CurveOfParams(pair.ecParams);
    if (!curve || !CanSign())
        return nullptr;
    Bytes challenge(32);
    if (RAND_bytes(challenge.data(), int(challenge.size())) != 1)
        return nullptr;
    for (size_t i = 0; i < privateKeyCount; ++i) {
        const PrivateKeyEntry& key = privateKeys[i];
        const std::optional<EcCurve> keyCurve = CurveOfParams(key.ecParams);
        // A key that wants its PIN at every use is left alone: the import asks for no PIN for it.
        if (!key.id.empty() || !key.ecPoint.empty() || key.keyType != CKK_EC || key.alwaysAuth || !keyCurve ||
            keyCurve->nid != curve->nid)
            continue;
        Bytes signature;
        if (SignOnCard(key.handle, false, CKM_ECDSA, challenge, signature) == CKR_OK &&
            VerifiesCardSignature(X509_get0_pubkey(certificate), challenge, signature))
            return &key;
    }
    return nullptr;
}

int KeyrionManagerMain::CreateCertificateObjects(X509* certificate, EVP_PKEY* key)
{
    const CertificateValues values = ValuesOf(certificate);
    // A certificate alone joins the key pair on the token that has its public key, and takes its
    // identifier; an RSA or elliptic-curve pair without one gets that of its modulus or point
    // first, on its keys that can change.
    const PublicKeyEntry* pairOnToken = key ? nullptr : PublicKeyOnToken(certificate);
    const bool pairUnidentified = pairOnToken && pairOnToken->id.empty();
    const Bytes pairIdentifier = !pairUnidentified                  ? Bytes{}
                                 : pairOnToken->keyType == CKK_EC ? PointIdentifier(pairOnToken->ecPoint)
                                                                  : KeyIdentifier(pairOnToken->modulus);
    Bytes keyId = key ? FileKeyIdentifier(key, certificate) : pairOnToken ? pairOnToken->id : Bytes{};
    // The file's private key is made logged in, and so is a change of the pair's private key.
    if ((key || !pairIdentifier.empty()) && !loggedIn) {
        if (Login(nullptr, 0, CKU_USER) == CKR_CANCEL)
            return ImportCancelled;
        if (loggedIn && !key)
            RefreshPrivateKeys();
    }
    // A login's boxes may have been open while the card was swapped.
    if (!ShownCardStillThere())
        return ImportCardGone;
    // Where the pair's keys do not all take the identifier (or no login lets the private key
    // change), the certificate goes without one too: the three then pair by their public value.
    std::vector<IdentifiedObject> identifiedKeys;
    if (!pairIdentifier.empty() && loggedIn) {
        identifiedKeys = UnidentifiedKeysOf(*pairOnToken, certificate);
        if (!identifiedKeys.empty() && GiveIdentifier(identifiedKeys, pairIdentifier)) {
            keyId = pairIdentifier;
            importCreatedObjects = true;
        } else {
            identifiedKeys.clear();
        }
    }
    const std::optional<EcCurve> curve = key ? NamedCurveOf(key) : std::nullopt;

    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    if (key) {
        AttributeTemplate object = PrivateKeyTemplate(values, keyId, key);
        const CK_RV rv = p11.C_CreateObject(session, object.data(), object.size(), &privateKey);
        if (rv != CKR_OK && curve && RefusesCurve(rv, CKO_PRIVATE_KEY)) {
            importKeyName = curve->name;
            return ImportCurveRefused;
        }
        if (rv != CKR_OK)
            return ImportPrivateKeyError;
        importCreatedObjects = true;
    }

    AttributeTemplate certificateObject = CertificateTemplate(values, keyId.empty() ? nullptr : &keyId);
    CK_OBJECT_HANDLE created = CK_INVALID_HANDLE;
    if (p11.C_CreateObject(session, certificateObject.data(), certificateObject.size(), &created) != CKR_OK) {
        // Undone even when the program is ending meanwhile: nothing is left half-imported.
        const CardThread::Undoing undo;
        if (key)
            p11.C_DestroyObject(session, privateKey);
        for (const IdentifiedObject& pairKey : identifiedKeys)
            SetIdentifier(pairKey.handle, pairKey.id);
        return ImportCertificateError;
    }
    importCreatedObjects = true;
    if (!key)
        return ImportOk;

    if (PublicKeyOnToken(certificate))
        return ImportOk;
    AttributeTemplate publicObject = PublicKeyTemplate(values, keyId, certificate);
    CK_OBJECT_HANDLE publicHandle = CK_INVALID_HANDLE;
    const CK_RV rv = p11.C_CreateObject(session, publicObject.data(), publicObject.size(), &publicHandle);
    if (rv != CKR_OK) {
        const CardThread::Undoing undo;
        p11.C_DestroyObject(session, created);
        p11.C_DestroyObject(session, privateKey);
        if (curve && RefusesCurve(rv, CKO_PUBLIC_KEY)) {
            importKeyName = curve->name;
            return ImportCurveRefused;
        }
        return ImportPublicKeyError;
    }
    return ImportOk;
}
