// Builders of a token's contents, working through any PKCS#11 function list and slot.
#ifndef TAVRO_TEST_TOKEN_CONTENT_H
#define TAVRO_TEST_TOKEN_CONTENT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkcs11_check.h"
#include "self_signed.h"

namespace tavro::test {

struct NewKeyPair {
    std::string label;
    Bytes id;
    int bits = 1024;
    bool modifiable = true;
    bool alwaysAuthenticate = false;  // on the private key
    bool privateKeyPrivate = true;    // CKA_PRIVATE of the private key (false: seen without a login)
    const EVP_PKEY* key = nullptr;    // the pair's key (RSA, EC, Ed25519 or DSA); none: a new RSA one of `bits`
    // CKA_EC_POINT of an EC pair's public key as the card holds it (bare, compressed...); none: the
    // uncompressed point in its DER OCTET STRING.
    std::optional<Bytes> ecPoint = std::nullopt;
};

struct NewCertificate {
    std::string commonName;
    std::string label;
    Bytes id;
    bool withKeyPair = true;           // false: a third party's certificate, no key on the token
    bool withPublicKey = true;         // false: the key pair's private key only
    std::optional<Bytes> keyId;        // the keys' CKA_ID; default: the certificate's (shared)
    std::optional<std::string> keyLabel;  // the keys' CKA_LABEL; default: the certificate's
    int bits = 1024;
    bool modifiable = true;            // for the certificate and its keys
    bool alwaysAuthenticate = false;   // on the private key
    EVP_PKEY* key = nullptr;           // the certificate's key (RSA, EC, Ed25519 or DSA); none: a new RSA one of `bits`
};

struct CreatedObjects {
    CK_OBJECT_HANDLE certificate = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    CertificateParts certificateParts;  // empty for a key pair alone
    Bytes modulus;                      // of the key pair, or of the certificate's key (RSA)
    Bytes ecPoint;                      // the same for another key: its bare point
};

struct ObjectInfo {
    CK_OBJECT_CLASS objectClass = 0;
    std::string label;
    Bytes id;
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
};

// Every operation opens its own read/write session on `slot`, logs in as the user with `userPin`
// (unless the token is logged in already), does its work, logs out (only if it logged in) and
// closes the session. If the module is not initialised yet, the operation initialises it and
// finalises it at the end; if it is (CKR_CRYPTOKI_ALREADY_INITIALIZED: the program under test owns
// it), it never calls C_Initialize/C_Finalize. Keys are made with OpenSSL and imported with
// C_CreateObject (cheaper than generating on SoftHSM and needed anyway to sign the certificate).
// Failures throw Pkcs11Error or std::runtime_error. Handles returned stay valid only while the
// module stays initialised and, with SoftHSM, while some other session on the slot stays open
// (SoftHSM drops a slot's object handles when its last session closes); otherwise find objects
// again by label or ID.
class TokenContent {
public:
    TokenContent(CK_FUNCTION_LIST_PTR functions, CK_SLOT_ID slot, std::string userPin);

    CreatedObjects AddKeyPair(const NewKeyPair& wanted) const;
    CreatedObjects AddCertificate(const NewCertificate& wanted) const;
    CK_OBJECT_HANDLE AddThirdPartyCertificate(const std::string& commonName, const std::string& label, const Bytes& id) const;
    CK_OBJECT_HANDLE AddData(const std::string& label, const Bytes& value, bool modifiable = true) const;
    // A data object that also names its application (CKA_APPLICATION).
    CK_OBJECT_HANDLE AddApplicationData(const std::string& label, const std::string& application, const Bytes& value) const;
    // A certificate object holding `value` as it stands (it need not decode).
    CK_OBJECT_HANDLE AddCertificateObject(const std::string& label, const Bytes& id, const Bytes& value) const;
    // Class, label, ID and handle of every object the user sees.
    std::vector<ObjectInfo> ListObjects() const;

    // The slot whose token has this serial number or label (blanks trimmed), if any.
    static std::optional<CK_SLOT_ID> FindSlot(CK_FUNCTION_LIST_PTR functions, const std::string& serialOrLabel);

private:
    template <typename Work>
    auto InSession(Work work) const;

    CK_FUNCTION_LIST_PTR functions_;
    CK_SLOT_ID slot_;
    std::string userPin_;
};

}  // namespace tavro::test

#endif
