/*
 * Turns keys, certificates and raw bytes into PKCS#11 objects on a token, and reads the token's
 * objects back. Key and certificate material is prepared first as attribute templates that own
 * their bytes; the templates then go to a callback run by InSession. InSession stacks two guards,
 * module initialisation outside and the logged-in session inside, so leaving it logs out, closes
 * the session and finalises in that order. Each guard undoes only what it did itself, which lets
 * the code work beside a program that already uses the same module. FindSlot takes the module
 * guard alone, since slot and token queries need no session.
 */
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "token_content.h"

#include <openssl/core_names.h>

namespace tavro::test {

namespace {

// A template that owns its values.
class Attributes {
public:
    // Copies the bytes into storage_ and points pValue at that copy, so the caller's buffer may go
    // away at once. The pointers hold as long as this object's storage does: a moved Attributes
    // takes the storage along, but a copied one would still point into the source, so pass it by
    // reference or move it.
    Attributes& Add(CK_ATTRIBUTE_TYPE type, const void* data, std::size_t length) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        CK_ATTRIBUTE& attribute = attributes_.emplace_back();
        attribute.type = type;
        attribute.pValue = storage_.emplace_back(bytes, bytes + length).data();
        attribute.ulValueLen = length;
        return *this;
    }
    Attributes& Add(CK_ATTRIBUTE_TYPE type, const Bytes& bytes) { return Add(type, bytes.data(), bytes.size()); }
    Attributes& Add(CK_ATTRIBUTE_TYPE type, const std::string& text) { return Add(type, text.data(), text.size()); }
    Attributes& AddBool(CK_ATTRIBUTE_TYPE type, bool flag) {
        // The flag must become a CK_BBOOL, whose size the token expects as the value length.
        // Passing the address of this local is fine because Add copies it before returning.
        const CK_BBOOL b = flag ? CK_TRUE : CK_FALSE;
        return Add(type, &b, sizeof b);
    }
    // Stores the number in the machine's own CK_ULONG layout, as the standard wants for classes
    // and key types; ClassOf reads it back the same way.
    Attributes& AddUlong(CK_ATTRIBUTE_TYPE type, CK_ULONG number) { return Add(type, &number, sizeof number); }

    CK_ATTRIBUTE_PTR Data() { return attributes_.data(); }
    CK_ULONG Size() const { return attributes_.size(); }

private:
    std::deque<Bytes> storage_;  // a deque keeps the values where they are as it grows
    std::vector<CK_ATTRIBUTE> attributes_;
};

// Initialises the module unless someone else has; finalises it again only in that case.
class ModuleUse {
public:
    // When C_Initialize fails for another reason, Check throws out of the constructor; the
    // destructor then never runs, so a module that did not start is not finalised. A guard nested
    // in another one sees the module already initialised and leaves it to the outer one.
    explicit ModuleUse(CK_FUNCTION_LIST_PTR functions) : functions_(functions) {
        const CK_RV rv = functions_->C_Initialize(nullptr);
        if (rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
            Check(rv, "C_Initialize");
            owned_ = true;
        }
    }
    ~ModuleUse() {
        // Finalising a module owned by someone else would end all their sessions and invalidate
        // their handles. The result is dropped, as a destructor should not throw.
        if (owned_) {
            functions_->C_Finalize(nullptr);
        }
    }
    ModuleUse(const ModuleUse&) = delete;
    ModuleUse& operator=(const ModuleUse&) = delete;

private:
    CK_FUNCTION_LIST_PTR functions_;
    bool owned_ = false;
};

// A read/write session logged in as the user; it logs out only if it logged in itself.
class UserSession {
public:
    // Leaves either an open session with the user logged in, or an exception and no open session.
    UserSession(CK_FUNCTION_LIST_PTR functions, CK_SLOT_ID slot, const std::string& userPin) : functions_(functions) {
        Check(functions_->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session_), "C_OpenSession");
        // C_Login takes a pointer to non-const characters, hence the local copy of the PIN.
        std::string pin = userPin;
        const CK_RV rv = functions_->C_Login(session_, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
        if (rv != CKR_USER_ALREADY_LOGGED_IN && rv != CKR_OK) {
            // The destructor does not run for an object whose constructor throws, so the session
            // must be closed by hand before Check raises the error.
            functions_->C_CloseSession(session_);
            Check(rv, "C_Login");
        }
        // Login state belongs to the token and is shared by the application's sessions. With
        // CKR_USER_ALREADY_LOGGED_IN the flag stays false, because a logout here would also log
        // out the sessions that were there before.
        loggedIn_ = rv == CKR_OK;
    }
    ~UserSession() {
        // Logout needs a live session handle, so it comes before the close.
        if (loggedIn_) {
            functions_->C_Logout(session_);
        }
        functions_->C_CloseSession(session_);
    }
    UserSession(const UserSession&) = delete;
    UserSession& operator=(const UserSession&) = delete;

    // The parameter is not const because C_CreateObject takes a non-const template pointer. A
    // refusal by the token is thrown, so a returned handle is the one the token gave.
    CK_OBJECT_HANDLE Create(Attributes& attributes) const {
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        Check(functions_->C_CreateObject(session_, attributes.Data(), attributes.Size(), &object), "C_CreateObject");
        return object;
    }

    // An empty template matches every object this session may see, private ones included thanks to
    // the login. Handles arrive in batches of up to 64 until a call finds none: with full batches,
    // 130 objects take four calls, giving 64, 64, 2 and 0.
    std::vector<CK_OBJECT_HANDLE> FindAll() const {
        Check(functions_->C_FindObjectsInit(session_, nullptr, 0), "C_FindObjectsInit");
        std::vector<CK_OBJECT_HANDLE> objects;
        CK_OBJECT_HANDLE batch[64];
        CK_ULONG found = 0;
        CK_RV rv = CKR_OK;
        while ((rv = functions_->C_FindObjects(session_, batch, 64, &found)) == CKR_OK && found > 0) {
            objects.insert(objects.end(), batch, batch + found);
        }
        // The search is ended before the result is checked; otherwise an error would leave it
        // active, and a session allows only one search at a time.
        functions_->C_FindObjectsFinal(session_);
        Check(rv, "C_FindObjects");
        return objects;
    }

    // The attribute's value; empty when the object lacks it or it cannot be read.
    Bytes Read(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
        // A null pValue asks for the length alone; the second call then fetches the value into a
        // buffer of that size. An attribute that exists but has no bytes gives the same empty
        // result as a missing one.
        CK_ATTRIBUTE attribute{type, nullptr, 0};
        if (functions_->C_GetAttributeValue(session_, object, &attribute, 1) != CKR_OK ||
            attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
            return {};
        }
        Bytes bytes(attribute.ulValueLen);
        attribute.pValue = bytes.data();
        if (functions_->C_GetAttributeValue(session_, object, &attribute, 1) != CKR_OK) {
            return {};
        }
        // The second call reports the length it really wrote, which may be less than the first one
        // announced.
        bytes.resize(attribute.ulValueLen);
        return bytes;
    }

private:
    CK_FUNCTION_LIST_PTR functions_;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
    bool loggedIn_ = false;
};

// CKA_TOKEN makes the object outlive the session that creates it, and CKA_PRIVATE false lets it be
// seen without a login.
Attributes PublicKeyTemplate(const RsaKeyParts& parts, const std::string& label, const Bytes& id, bool modifiable) {
    Attributes attributes;
    attributes.AddUlong(CKA_CLASS, CKO_PUBLIC_KEY).AddUlong(CKA_KEY_TYPE, CKK_RSA).AddBool(CKA_TOKEN, true);
    attributes.AddBool(CKA_PRIVATE, false).Add(CKA_LABEL, label).Add(CKA_ID, id);
    attributes.AddBool(CKA_VERIFY, true).AddBool(CKA_ENCRYPT, true).AddBool(CKA_MODIFIABLE, modifiable);
    attributes.Add(CKA_MODULUS, parts.modulus).Add(CKA_PUBLIC_EXPONENT, parts.publicExponent);
    return attributes;
}

// The modulus and public exponent are repeated here because CKA_SENSITIVE keeps only the secret
// numbers from being read; a program can still match the private key to its public half. With
// `hidden` false the object itself is visible before login.
Attributes PrivateKeyTemplate(const RsaKeyParts& parts, const std::string& label, const Bytes& id, bool modifiable,
                              bool alwaysAuthenticate, bool hidden = true) {
    Attributes attributes;
    attributes.AddUlong(CKA_CLASS, CKO_PRIVATE_KEY).AddUlong(CKA_KEY_TYPE, CKK_RSA).AddBool(CKA_TOKEN, true);
    attributes.AddBool(CKA_PRIVATE, hidden).AddBool(CKA_SENSITIVE, true).Add(CKA_LABEL, label).Add(CKA_ID, id);
    attributes.AddBool(CKA_SIGN, true).AddBool(CKA_DECRYPT, true).AddBool(CKA_MODIFIABLE, modifiable);
    attributes.AddBool(CKA_ALWAYS_AUTHENTICATE, alwaysAuthenticate);
    attributes.Add(CKA_MODULUS, parts.modulus).Add(CKA_PUBLIC_EXPONENT, parts.publicExponent);
    attributes.Add(CKA_PRIVATE_EXPONENT, parts.privateExponent).Add(CKA_PRIME_1, parts.prime1);
    attributes.Add(CKA_PRIME_2, parts.prime2).Add(CKA_EXPONENT_1, parts.exponent1);
    attributes.Add(CKA_EXPONENT_2, parts.exponent2).Add(CKA_COEFFICIENT, parts.coefficient);
    return attributes;
}

// CKA_ID is the usual link from a certificate to its keys, so the caller chooses here whether they
// match. Subject, issuer and serial number are stored beside the full encoding because a token
// search compares attributes and does not look inside CKA_VALUE.
Attributes CertificateTemplate(const CertificateParts& parts, const std::string& label, const Bytes& id, bool modifiable) {
    Attributes attributes;
    attributes.AddUlong(CKA_CLASS, CKO_CERTIFICATE).AddUlong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    attributes.AddBool(CKA_TOKEN, true).AddBool(CKA_PRIVATE, false).Add(CKA_LABEL, label).Add(CKA_ID, id);
    attributes.AddBool(CKA_MODIFIABLE, modifiable).Add(CKA_SUBJECT, parts.subject).Add(CKA_ISSUER, parts.issuer);
    attributes.Add(CKA_SERIAL_NUMBER, parts.serialNumber).Add(CKA_VALUE, parts.der);
    return attributes;
}

// An elliptic-curve or Edwards key's two objects.
Attributes EcPublicKeyTemplate(const EVP_PKEY& key, const EcKeyParts& parts, const std::string& label, const Bytes& id,
                               bool modifiable, const std::optional<Bytes>& point) {
    Attributes attributes;
    // Ed25519 keys have a PKCS#11 key type of their own; whatever else arrives here is declared as
    // CKK_EC.
    const CK_KEY_TYPE type = EVP_PKEY_is_a(&key, "ED25519") ? CKK_EC_EDWARDS : CKK_EC;
    attributes.AddUlong(CKA_CLASS, CKO_PUBLIC_KEY).AddUlong(CKA_KEY_TYPE, type).AddBool(CKA_TOKEN, true);
    attributes.AddBool(CKA_PRIVATE, false).Add(CKA_LABEL, label).Add(CKA_ID, id);
    attributes.AddBool(CKA_VERIFY, true).AddBool(CKA_MODIFIABLE, modifiable);
    // A given point is stored byte for byte, so a test can imitate a card with another encoding;
    // without one, the wrapped form of the key's own point is used.
    attributes.Add(CKA_EC_PARAMS, parts.params).Add(CKA_EC_POINT, point.value_or(WrappedPoint(parts.point)));
    return attributes;
}

// Holds the curve and the private value but no public point, so the point can be had only from the
// public key object.
Attributes EcPrivateKeyTemplate(const EVP_PKEY& key, const EcKeyParts& parts, const std::string& label, const Bytes& id,
                                bool modifiable, bool alwaysAuthenticate, bool hidden) {
    Attributes attributes;
    const CK_KEY_TYPE type = EVP_PKEY_is_a(&key, "ED25519") ? CKK_EC_EDWARDS : CKK_EC;
    attributes.AddUlong(CKA_CLASS, CKO_PRIVATE_KEY).AddUlong(CKA_KEY_TYPE, type).AddBool(CKA_TOKEN, true);
    attributes.AddBool(CKA_PRIVATE, hidden).AddBool(CKA_SENSITIVE, true).Add(CKA_LABEL, label).Add(CKA_ID, id);
    attributes.AddBool(CKA_SIGN, true).AddBool(CKA_MODIFIABLE, modifiable);
    attributes.AddBool(CKA_ALWAYS_AUTHENTICATE, alwaysAuthenticate);
    attributes.Add(CKA_EC_PARAMS, parts.params).Add(CKA_VALUE, parts.privateValue);
    return attributes;
}

// A DSA key's two objects.
Attributes DsaKeyTemplate(const EVP_PKEY& key, CK_OBJECT_CLASS objectClass, const std::string& label, const Bytes& id,
                          bool modifiable, bool hidden) {
    // One function builds both halves, which share the domain parameters P, Q and G. The class
    // decides the rest: the public half verifies and holds the public number, the private half
    // signs and holds the private one.
    const bool publicKey = objectClass == CKO_PUBLIC_KEY;
    Attributes attributes;
    attributes.AddUlong(CKA_CLASS, objectClass).AddUlong(CKA_KEY_TYPE, CKK_DSA).AddBool(CKA_TOKEN, true);
    // `hidden` counts only for the private half; the public one is visible in either case.
    attributes.AddBool(CKA_PRIVATE, !publicKey && hidden).Add(CKA_LABEL, label).Add(CKA_ID, id);
    attributes.AddBool(publicKey ? CKA_VERIFY : CKA_SIGN, true).AddBool(CKA_MODIFIABLE, modifiable);
    // RsaNumberOf serves DSA too, since the number is picked by its OpenSSL parameter name.
    attributes.Add(CKA_PRIME, RsaNumberOf(key, OSSL_PKEY_PARAM_FFC_P)).Add(CKA_SUBPRIME, RsaNumberOf(key, OSSL_PKEY_PARAM_FFC_Q));
    attributes.Add(CKA_BASE, RsaNumberOf(key, OSSL_PKEY_PARAM_FFC_G));
    attributes.Add(CKA_VALUE, RsaNumberOf(key, publicKey ? OSSL_PKEY_PARAM_PUB_KEY : OSSL_PKEY_PARAM_PRIV_KEY));
    return attributes;
}

// The two objects of a key pair of any kind the tests make.
struct KeyObjects {
    Attributes publicKey;
    Attributes privateKey;
    // Filled for an RSA pair only, as ecPoint is for an elliptic-curve or Edwards pair; a DSA pair
    // leaves both empty.
    Bytes modulus;
    Bytes ecPoint;
};

// Picks the templates by key type: RSA first, then DSA, and any other key is taken as
// elliptic-curve or Edwards. `ecPoint` matters only on that last path.
KeyObjects KeyObjectsOf(const EVP_PKEY& key, const std::string& label, const Bytes& id, bool modifiable,
                        bool alwaysAuthenticate, bool hidden, const std::optional<Bytes>& ecPoint = std::nullopt) {
    if (IsRsa(key)) {
        const RsaKeyParts parts = PartsOf(key);
        return {PublicKeyTemplate(parts, label, id, modifiable),
                PrivateKeyTemplate(parts, label, id, modifiable, alwaysAuthenticate, hidden), parts.modulus, {}};
    }
    if (EVP_PKEY_is_a(&key, "DSA"))
        return {DsaKeyTemplate(key, CKO_PUBLIC_KEY, label, id, modifiable, hidden),
                DsaKeyTemplate(key, CKO_PRIVATE_KEY, label, id, modifiable, hidden), {}, {}};
    const EcKeyParts parts = EcPartsOf(key);
    // The point returned beside the templates is the key's own bare one even when `ecPoint` puts
    // another encoding on the token.
    return {EcPublicKeyTemplate(key, parts, label, id, modifiable, ecPoint),
            EcPrivateKeyTemplate(key, parts, label, id, modifiable, alwaysAuthenticate, hidden), {}, parts.point};
}

// A value of any length other than that of CK_OBJECT_CLASS, such as the empty result of a failed
// Read, gives CK_UNAVAILABLE_INFORMATION instead of a misread class. The bytes are copied because
// the buffer is not an object of that type.
CK_OBJECT_CLASS ClassOf(const Bytes& value) {
    CK_OBJECT_CLASS objectClass = CK_UNAVAILABLE_INFORMATION;
    if (value.size() == sizeof objectClass) {
        std::memcpy(&objectClass, value.data(), sizeof objectClass);
    }
    return objectClass;
}

// Token info fields have a fixed width, are padded with blanks and carry no terminating null, so
// the width must be passed. "ABC" followed by 13 blanks gives "ABC"; for an all-blank field the
// search gives npos, npos + 1 wraps to 0, and the result is empty.
std::string Trimmed(const unsigned char* field, std::size_t width) {
    std::string text(reinterpret_cast<const char*>(field), width);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

}  // namespace

// Only stores its arguments; a wrong slot or PIN shows at the first operation. The function list
// is not owned and must outlive this object.
TokenContent::TokenContent(CK_FUNCTION_LIST_PTR functions, CK_SLOT_ID slot, std::string userPin)
    : functions_(functions), slot_(slot), userPin_(std::move(userPin)) {}

template <typename Work>
auto TokenContent::InSession(Work work) const {
    // The declaration order matters: locals are destroyed in reverse, so the session is closed
    // before the module may be finalised. The result of `work` is returned by value and so
    // outlives both.
    ModuleUse use(functions_);
    UserSession session(functions_, slot_, userPin_);
    return work(session);
}

CreatedObjects TokenContent::AddKeyPair(const NewKeyPair& wanted) const {
    // `made` owns a generated key until the function returns and stays null when the caller
    // supplies one, which remains the caller's.
    const RsaKey made = wanted.key ? nullptr : GenerateRsaKey(wanted.bits);
    const EVP_PKEY& key = wanted.key ? *wanted.key : static_cast<const EVP_PKEY&>(*made);
    // The templates are complete before the session opens, so a failure in making the key leaves
    // the token untouched.
    KeyObjects objects =
        KeyObjectsOf(key, wanted.label, wanted.id, wanted.modifiable, wanted.alwaysAuthenticate, wanted.privateKeyPrivate,
                     wanted.ecPoint);
    return InSession([&](const UserSession& session) {
        CreatedObjects created;
        created.publicKey = session.Create(objects.publicKey);
        created.privateKey = session.Create(objects.privateKey);
        created.modulus = objects.modulus;
        created.ecPoint = objects.ecPoint;
        return created;
    });
}

CreatedObjects TokenContent::AddCertificate(const NewCertificate& wanted) const {
    const RsaKey made = wanted.key ? nullptr : GenerateRsaKey(wanted.bits);
    // Not const, unlike in AddKeyPair, because the key is also passed on to sign the certificate.
    EVP_PKEY& key = wanted.key ? *wanted.key : *made;
    const CertificateParts certificate = MakeSelfSignedCertificate(key, wanted.commonName);
    // value_or returns a temporary here, and binding it to a const reference keeps it alive to the
    // end of the function. The same holds for the label below.
    const Bytes& keyId = wanted.keyId.value_or(wanted.id);
    const std::string& keyLabel = wanted.keyLabel.value_or(wanted.label);
    // The private key is always created with CKA_PRIVATE true here; only AddKeyPair lets the
    // caller choose.
    KeyObjects objects = KeyObjectsOf(key, keyLabel, keyId, wanted.modifiable, wanted.alwaysAuthenticate, true);
    return InSession([&](const UserSession& session) {
        CreatedObjects created;
        Attributes certificateTemplate = CertificateTemplate(certificate, wanted.label, wanted.id, wanted.modifiable);
        created.certificate = session.Create(certificateTemplate);
        created.certificateParts = certificate;
        // The modulus or point is reported even when no key object is created, so a caller can
        // still identify the certificate's key.
        created.modulus = objects.modulus;
        created.ecPoint = objects.ecPoint;
        if (wanted.withKeyPair) {
            // withPublicKey has a say only inside withKeyPair. Handles of objects not created keep
            // CK_INVALID_HANDLE.
            if (wanted.withPublicKey)
                created.publicKey = session.Create(objects.publicKey);
            created.privateKey = session.Create(objects.privateKey);
        }
        return created;
    });
}

CK_OBJECT_HANDLE TokenContent::AddThirdPartyCertificate(const std::string& commonName, const std::string& label,
                                                        const Bytes& id) const {
    // With no key given, AddCertificate signs with a fresh RSA key that never reaches the token or
    // the caller.
    NewCertificate wanted;
    wanted.commonName = commonName;
    wanted.label = label;
    wanted.id = id;
    wanted.withKeyPair = false;
    return AddCertificate(wanted).certificate;
}

// The object is created with CKA_PRIVATE false, so it can be read without a login.
CK_OBJECT_HANDLE TokenContent::AddData(const std::string& label, const Bytes& value, bool modifiable) const {
    return InSession([&](const UserSession& session) {
        Attributes attributes;
        attributes.AddUlong(CKA_CLASS, CKO_DATA).AddBool(CKA_TOKEN, true).AddBool(CKA_PRIVATE, false);
        attributes.Add(CKA_LABEL, label).Add(CKA_VALUE, value).AddBool(CKA_MODIFIABLE, modifiable);
        return session.Create(attributes);
    });
}

// CKA_MODIFIABLE is not given, so the token applies its own default, whereas AddData always states
// it.
CK_OBJECT_HANDLE TokenContent::AddApplicationData(const std::string& label, const std::string& application,
                                                 const Bytes& value) const {
    return InSession([&](const UserSession& session) {
        Attributes attributes;
        attributes.AddUlong(CKA_CLASS, CKO_DATA).AddBool(CKA_TOKEN, true).AddBool(CKA_PRIVATE, false);
        attributes.Add(CKA_LABEL, label).Add(CKA_APPLICATION, application).Add(CKA_VALUE, value);
        return session.Create(attributes);
    });
}

// Nothing is derived from `value`, which is why it can be any bytes. Issuer and serial number are
// not set either.
CK_OBJECT_HANDLE TokenContent::AddCertificateObject(const std::string& label, const Bytes& id, const Bytes& value) const {
    return InSession([&](const UserSession& session) {
        Attributes attributes;
        attributes.AddUlong(CKA_CLASS, CKO_CERTIFICATE).AddUlong(CKA_CERTIFICATE_TYPE, CKC_X_509);
        attributes.AddBool(CKA_TOKEN, true).AddBool(CKA_PRIVATE, false).Add(CKA_LABEL, label).Add(CKA_ID, id);
        // A subject is required by SoftHSM; an empty name's DER (SEQUENCE {}) serves.
        attributes.Add(CKA_SUBJECT, Bytes{0x30, 0x00}).Add(CKA_VALUE, value);
        return session.Create(attributes);
    });
}

std::vector<ObjectInfo> TokenContent::ListObjects() const {
    return InSession([&](const UserSession& session) {
        std::vector<ObjectInfo> objects;
        // FindAll has ended its search and collected the handles before the first attribute is
        // read. An unreadable label or ID gives an empty field and an unreadable class gives
        // CK_UNAVAILABLE_INFORMATION, so one odd object does not stop the listing.
        for (const CK_OBJECT_HANDLE handle : session.FindAll()) {
            const Bytes label = session.Read(handle, CKA_LABEL);
            objects.push_back({ClassOf(session.Read(handle, CKA_CLASS)), std::string(label.begin(), label.end()),
                               session.Read(handle, CKA_ID), handle});
        }
        return objects;
    });
}

std::optional<CK_SLOT_ID> TokenContent::FindSlot(CK_FUNCTION_LIST_PTR functions, const std::string& serialOrLabel) {
    ModuleUse use(functions);
    CK_ULONG length = 0;
    // CK_TRUE limits the list to slots with a token present. The first call only asks for the
    // count, the second fills the list.
    Check(functions->C_GetSlotList(CK_TRUE, nullptr, &length), "C_GetSlotList");
    std::vector<CK_SLOT_ID> slots(length);
    Check(functions->C_GetSlotList(CK_TRUE, slots.data(), &length), "C_GetSlotList");
    // The loop runs to `length`, not slots.size(), because the second call may report fewer slots
    // than the first.
    for (CK_ULONG i = 0; i < length; ++i) {
        CK_TOKEN_INFO info{};
        // A slot whose token info cannot be read is passed over instead of failing the search. The
        // first match in the module's slot order wins, whether by serial number or by label.
        if (functions->C_GetTokenInfo(slots[i], &info) == CKR_OK &&
            (Trimmed(info.serialNumber, sizeof info.serialNumber) == serialOrLabel ||
             Trimmed(info.label, sizeof info.label) == serialOrLabel)) {
            return slots[i];
        }
    }
    return std::nullopt;
}

}  // namespace tavro::test
