// Renaming certificates and deleting objects on the token.
#include "token/KeyrionManagerMain.h"

#include "token/OpenSsl.h"
#include "token/ResultMessage.h"
#include "token/UserConversation.h"
#include "token/Utf8Text.h"

namespace {

// The token's label field: 256 bytes with room for a terminating zero.
constexpr size_t kLabelCapacity = 255;

} // namespace

std::string CertificateLabelBytes(const std::string& utf8)
{
    return CutUtf8(utf8, kLabelCapacity);
}

bool CertifySameKey(const Bytes& der, const Bytes& otherDer)
{
    const auto decode = [](const Bytes& value) {
        const unsigned char* cursor = value.data();
        return X509Ptr(d2i_X509(nullptr, &cursor, long(value.size())));
    };
    const X509Ptr certificate = decode(der);
    const X509Ptr other = decode(otherDer);
    const EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    const EVP_PKEY* otherKey = other ? X509_get0_pubkey(other.get()) : nullptr;
    return key && otherKey && EVP_PKEY_eq(key, otherKey) == 1;
}

bool KeyrionManagerMain::SetCertificateLabel(const CertificateEntry& certificate, const wxString& label,
                                             wxString& written)
{
    if (!ShownCardStillThere())
        return false;
    if (!loggedIn) {
        if (Login(nullptr, 0, CKU_USER) == CKR_CANCEL || !loggedIn)
            return false;
    }
    const std::string bytes = CertificateLabelBytes(label.utf8_string());
    AttributeTemplate labelTemplate;
    labelTemplate.Add(CKA_LABEL, bytes);
    bool result = false;
    // The login's boxes may have been open while the card was swapped.
    if (ShownCardStillThere()) {
        const CK_RV rv =
            p11.C_SetAttributeValue(session, certificate.handle, labelTemplate.data(), labelTemplate.size());
        if (rv == CKR_OK) {
            result = true;
            LabelWritten(certificate.handle, bytes);
        } else
            conversation.Tell(ResultError(rv));
    }
    written = wxString::FromUTF8(bytes.data(), bytes.size());
    return result;
}

CK_RV KeyrionManagerMain::DestroyObject(CK_OBJECT_HANDLE handle)
{
    if (!ShownCardStillThere())
        return kShownCardGone;
    if (!loggedIn) {
        const CK_RV login = Login(nullptr, 0, CKU_USER);
        if (login == CKR_CANCEL)
            return CKR_OK;
        // A wrong PIN's box may have been open while the card was swapped.
        if (!ShownCardStillThere())
            return kShownCardGone;
        RefreshPrivateKeys();
    }
    const CK_RV rv = p11.C_DestroyObject(session, handle);
    if (rv == CKR_OK)
        objectsDestroyed.push_back(handle);
    return rv;
}

void KeyrionManagerMain::LabelWritten(CK_OBJECT_HANDLE handle, const std::string& label)
{
    for (size_t i = 0; i < certificateCount; ++i) {
        if (certificates[i].handle == handle)
            certificates[i].label = label;
    }
}

bool KeyrionManagerMain::DestroySelectedObject(CK_OBJECT_HANDLE handle)
{
    if (!loggedIn) {
        // A cancelled login destroys nothing here; the steps after it still run.
        const CK_RV login = Login(nullptr, 0, CKU_USER);
        if (login == CKR_CANCEL)
            return true;
        if (ShownCardStillThere())
            RefreshPrivateKeys();
    }
    // The card the user chose the object on has gone: nothing more happens to whatever is there now.
    if (!ShownCardStillThere())
        return false;
    const CK_RV rv = p11.C_DestroyObject(session, handle);
    if (rv == CKR_OK) {
        objectsDestroyed.push_back(handle);
        return true;
    }
    conversation.Tell({ResultMessage(rv), "Tavro Manager", MessageIcon::Error});
    return false;
}
