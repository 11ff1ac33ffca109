// Re-initialisation of the token: every object deleted, a new label, optionally a new SO password
// and a first user PIN.
#include "token/KeyrionManagerMain.h"

#include "token/ResultMessage.h"
#include "token/SecureBytes.h"
#include "token/TokenView.h"
#include "token/UserConversation.h"

#include <wx/intl.h>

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
        conversation.Tell(ResultError(RESULT_NO_SESSION));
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
        conversation.Tell(ResultError(rv));
        return;
    }
    // The same token, by its new label from here on.
    RememberShownToken();
    rv = p11.C_OpenSession(slot, sessionFlags, nullptr, nullptr, &session);
    if (rv != CKR_OK) {
        conversation.Tell(ResultError(rv));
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
    view.TokenReinitialised();
    if (!ShownCardStillThere())
        return;
    p11.C_Logout(session);
    loggedIn = false;
    // What a login after the logout shows is read afresh.
    ForgetObjectsRead();
}

bool KeyrionManagerMain::RequestTokenReset(const TokenResetRequest& request)
{
    if (!ModuleLoadedForPinWork())
        return false;
    const auto differ = [](const SecretText& value, const SecretText& confirmation) {
        return (!value.empty() || !confirmation.empty()) && value.Get() != confirmation.Get();
    };
    wxString problem;
    if (request.soPin.empty() || request.label.empty())
        problem = _("Please fill all mandatory fields");
    else if (differ(request.newSoPin, request.newSoConfirmation))
        problem = _("The new SO password and the confirmed SO password must be the same");
    else if (differ(request.userPin, request.userPinConfirmation))
        problem = _("The new User password and the confirmed password must be the same");
    if (!problem.empty()) {
        conversation.Tell({problem, _("Tavro Manager - Error"), MessageIcon::Error});
        return false;
    }
    // Every object on the card goes: the program's most destructive question.
    if (conversation.Confirm({_("Are you sure?"), _("Tavro Manager - Warning"), MessageIcon::Warning}))
        ResetToken(request.soPin.Get(), request.label, request.newSoPin.Get(), request.userPin.Get());
    return true;
}
