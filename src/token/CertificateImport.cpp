// Certificates and their keys onto the card: a PKCS#12 file (certificate, RSA private key, CA
// certificates) or a DER or PEM certificate, each object created with its template, undone in
// reverse order when a later one fails.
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
#include <openssl/pem.h>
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

AttributeTemplate PrivateKeyTemplate(const CertificateValues& values, const Bytes& keyId, const EVP_PKEY* key)
{
    AttributeTemplate object;
    object.AddULong(CKA_CLASS, CKO_PRIVATE_KEY);
    object.AddULong(CKA_KEY_TYPE, CKK_RSA);
    object.Add(CKA_TOKEN, CK_BBOOL(CK_TRUE));
    object.Add(CKA_LABEL, values.label);
    object.Add(CKA_ID, keyId);
    object.Add(CKA_SUBJECT, values.subject);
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

AttributeTemplate PublicKeyTemplate(const CertificateValues& values, const Bytes& keyId, const Bytes& modulus,
                                    const Bytes& exponent)
{
    AttributeTemplate object;
    object.AddULong(CKA_CLASS, CKO_PUBLIC_KEY);
    object.AddULong(CKA_KEY_TYPE, CKK_RSA);
    object.Add(CKA_TOKEN, CK_BBOOL(CK_TRUE));
    object.Add(CKA_LABEL, values.label);
    object.Add(CKA_ID, keyId);
    object.Add(CKA_SUBJECT, values.subject);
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
    // The dialog and its password prompt were open while the card could be swapped.
    if (!ShownCardStillThere())
        return ImportCardGone;
    EVP_PKEY* key = content.key.get();
    X509* certificate = content.certificate.get();
    STACK_OF(X509)* authorities = content.authorities.get();
    // Only RSA keys with their certificate are handled; anything else is refused before the card
    // is touched.
    if (!certificate || (key && (!IsRsa(key) || !IsRsa(X509_get0_pubkey(certificate)))))
        return ImportUnsupported;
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
    if (!IsRsa(publicKey))
        return nullptr;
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
    const Bytes keyId = KeyIdentifier(RsaNumber(key, OSSL_PKEY_PARAM_RSA_N));
    for (size_t i = 0; i < privateKeyCount; ++i) {
        if (privateKeys[i].id == keyId)
            return true;
    }
    return PublicKeyOnToken(certificate) != nullptr;
}

std::vector<KeyrionManagerMain::IdentifiedObject> KeyrionManagerMain::UnidentifiedKeysOf(const Bytes& modulus) const
{
    std::vector<IdentifiedObject> keys;
    for (size_t i = 0; i < privateKeyCount; ++i) {
        if (privateKeys[i].id.empty() && SameNumber(privateKeys[i].modulus, modulus))
            keys.push_back({privateKeys[i].handle, {}});
    }
    for (size_t i = 0; i < publicKeyCount; ++i) {
        if (publicKeys[i].id.empty() && SameNumber(publicKeys[i].modulus, modulus))
            keys.push_back({publicKeys[i].handle, {}});
    }
    return keys;
}

int KeyrionManagerMain::CreateCertificateObjects(X509* certificate, EVP_PKEY* key)
{
    const CertificateValues values = ValuesOf(certificate);
    // A certificate alone joins the key pair on the token that has its public key, and takes its
    // identifier; a pair without one gets that of its modulus first, on its keys that can change.
    const PublicKeyEntry* pairOnToken = key ? nullptr : PublicKeyOnToken(certificate);
    const Bytes pairModulus = pairOnToken && pairOnToken->id.empty() ? pairOnToken->modulus : Bytes{};
    const Bytes pairIdentifier = KeyIdentifier(pairModulus);
    Bytes keyId = key ? KeyIdentifier(RsaNumber(key, OSSL_PKEY_PARAM_RSA_N)) : pairOnToken ? pairOnToken->id : Bytes{};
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
    // change), the certificate goes without one too: the three then pair by their modulus.
    std::vector<IdentifiedObject> identifiedKeys;
    if (!pairIdentifier.empty() && loggedIn) {
        identifiedKeys = UnidentifiedKeysOf(pairModulus);
        if (GiveIdentifier(identifiedKeys, pairIdentifier)) {
            keyId = pairIdentifier;
            importCreatedObjects = true;
        } else {
            identifiedKeys.clear();
        }
    }

    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    if (key) {
        AttributeTemplate object = PrivateKeyTemplate(values, keyId, key);
        if (p11.C_CreateObject(session, object.data(), object.size(), &privateKey) != CKR_OK)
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
    const EVP_PKEY* publicKey = X509_get0_pubkey(certificate);
    const Bytes modulus = RsaNumber(publicKey, OSSL_PKEY_PARAM_RSA_N);
    const Bytes exponent = RsaNumber(publicKey, OSSL_PKEY_PARAM_RSA_E);
    AttributeTemplate publicObject = PublicKeyTemplate(values, keyId, modulus, exponent);
    CK_OBJECT_HANDLE publicHandle = CK_INVALID_HANDLE;
    if (p11.C_CreateObject(session, publicObject.data(), publicObject.size(), &publicHandle) != CKR_OK) {
        const CardThread::Undoing undo;
        p11.C_DestroyObject(session, created);
        p11.C_DestroyObject(session, privateKey);
        return ImportPublicKeyError;
    }
    return ImportOk;
}
