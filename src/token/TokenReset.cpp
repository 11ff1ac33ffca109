// Re-initialisation of the token: every object deleted, a new label, optionally a new SO password
// and a first user PIN.
#include "token/KeyrionManagerMain.h"

#include "token/ResultMessage.h"
#include "token/SecureBytes.h"
#include "ui/MainFrame.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <array>
#include <cstring>

std::array<CK_UTF8CHAR, 32> TokenLabelField(const wxString& label)
{
    std::array<CK_UTF8CHAR, 32> field;
    field.fill(' ');
    const wxScopedCharBuffer utf8 = label.utf8_str();
    size_t length = std::min(utf8.length(), field.size());
    // Whole characters only: a label too long for the field is cut before the first character that
    // no longer fits, never inside one (UTF-8 continuation bytes are 10xxxxxx).
    if (length < utf8.length()) {
        while (length > 0 && (static_cast<unsigned char>(utf8.data()[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(field.data(), utf8.data(), length);
    return field;
}

void KeyrionManagerMain::ResetToken(const wxString& soPin, const wxString& label, const wxString& newSoPin,
                                    const wxString& newUserPin)
{
    if (!HasCurrentSlot()) {
        ShowResultError(RESULT_NO_SESSION);
        return;
    }
    // Only the token the user confirmed for is re-initialised.
    if (!ShownCardStillThere())
        return;
    const CK_SLOT_ID slot = slotList[size_t(currentSlot)];
    SecureBytes soBytes(soPin);
    std::array<CK_UTF8CHAR, 32> labelField = TokenLabelField(label);

    p11.C_CloseSession(session);
    // The login, if any, ended with the session.
    loggedIn = false;
    CK_RV rv = p11.C_InitToken(slot, soBytes.data(), soBytes.size(), labelField.data());
    if (rv != CKR_OK) {
        ShowResultError(rv);
        return;
    }
    // The same token, by its new label from here on.
    RememberShownToken();
    rv = p11.C_OpenSession(slot, sessionFlags, nullptr, nullptr, &session);
    if (rv != CKR_OK) {
        ShowResultError(rv);
        return;
    }

    // The SO password from here on is the one the token really has: the new one only when the
    // change went through.
    const bool soChanged = !newSoPin.empty() && ChangePin(soPin, newSoPin, PinKind::SecurityOfficer) == CKR_OK;
    const wxString& currentSo = soChanged ? newSoPin : soPin;
    if (!ShownCardStillThere())
        return;
    if (loggedIn) {
        p11.C_Logout(session);
        loggedIn = false;
    }
    if (!newUserPin.empty()) {
        SecureBytes currentSoBytes(currentSo);
        if (Login(currentSoBytes.data(), currentSoBytes.size(), CKU_SO) == kShownCardGone ||
            UnlockPin(currentSo, newUserPin) == kShownCardGone)
            return;
    }
    if (ownerFrame)
        ownerFrame->EmptyContentTree();
    if (!ShownCardStillThere())
        return;
    p11.C_Logout(session);
    loggedIn = false;
}
