// The shared login of every token operation, and the change of the user PIN, the SO password or
// the signature PIN.
#include "token/KeyrionManagerMain.h"

#include "token/ResultMessage.h"
#include "token/SecureBytes.h"
#include "ui/PinPrompt.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <optional>

bool KeyrionManagerMain::TokenCollectsPins()
{
    CK_TOKEN_INFO info = {};
    return HasCurrentSlot() && p11.C_GetTokenInfo(slotList[size_t(currentSlot)], &info) == CKR_OK &&
           (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH);
}

CK_RV KeyrionManagerMain::Login(CK_UTF8CHAR_PTR pin, CK_ULONG pinLength, CK_USER_TYPE userType, bool signaturePin)
{
    if (loggedIn)
        return CKR_USER_ALREADY_LOGGED_IN;
    if (!ShownCardStillThere())
        return kShownCardGone;
    const bool vendorLogin = signaturePin && KX_Login;

    // A null PIN asks the module to collect it; a module that cannot (no PIN pad, no prompt of its
    // own) would fail without the user having typed anything, so the program asks instead.
    CK_RV rv = CKR_OK;
    std::optional<SecureBytes> typed;
    if (!pin && !TokenCollectsPins()) {
        typed = PromptForPin(vendorLogin ? PinKind::Signature
                                         : userType == CKU_SO ? PinKind::SecurityOfficer : PinKind::User);
        if (typed) {
            pin = typed->data();
            pinLength = typed->size();
        } else {
            rv = CKR_CANCEL;
        }
    }
    // The prompt was a box: the card may have been swapped while it was open.
    if (rv == CKR_OK && !ShownCardStillThere())
        rv = kShownCardGone;
    if (rv == CKR_OK)
        rv = vendorLogin ? KX_Login(session, CKU_USER, pin, pinLength) : p11.C_Login(session, userType, pin, pinLength);

    switch (rv) {
    case kShownCardGone:
        loggedIn = false;
        break;
    case CKR_OK:
    case CKR_USER_ALREADY_LOGGED_IN:
        loggedIn = true;
        break;
    case CKR_CANCEL:
        loggedIn = false;
        contentLoaded = false;
        break;
    case CKR_PIN_LOCKED:
        loggedIn = false;
        wxMessageBox(signaturePin
                         ? _("Your Signature PIN has been locked. Please proceed to City Hall to unlock your card.")
                         : _("Your user PIN has been locked. Please contact your Administrator or unlock your PIN "
                             "using your PUK"),
                     _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
        break;
    default:
        loggedIn = false;
        wxMessageBox(_("The Password (PIN) is incorrect.\nConsecutive incorrect attempts will render the Smartcard "
                       "unusable.\nCheck the original correct PIN is being entered."),
                     _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
        contentLoaded = false;
        PostClearPinFields();
        break;
    }
    return rv;
}

CK_RV KeyrionManagerMain::ChangePin(const wxString& oldPin, const wxString& newPin, PinKind kind)
{
    if (!ShownCardStillThere())
        return kShownCardGone;
    const bool wasLoggedIn = loggedIn;
    if (wasLoggedIn) {
        p11.C_Logout(session);
        loggedIn = false;
    }
    SecureBytes oldBytes(oldPin);
    SecureBytes newBytes(newPin);
    const bool signature = kind == PinKind::Signature;
    const CK_USER_TYPE userType = kind == PinKind::SecurityOfficer ? CKU_SO : CKU_USER;

    CK_RV rv;
    if (!oldBytes.empty() || !newBytes.empty()) {
        rv = Login(oldBytes.data(), oldBytes.size(), userType, signature);
        if (rv == CKR_OK) {
            rv = signature && KX_SetPIN
                     ? KX_SetPIN(session, oldBytes.data(), oldBytes.size(), newBytes.data(), newBytes.size())
                     : p11.C_SetPIN(session, oldBytes.data(), oldBytes.size(), newBytes.data(), newBytes.size());
            if (rv != CKR_OK) {
                ShowResultError(rv);
            } else if (signature) {
                wxMessageBox(_("Signature PIN Successfully Changed"), _("Tavro Manager"), wxOK | wxICON_INFORMATION);
                if (!ShownCardStillThere())
                    return kShownCardGone;
                p11.C_Logout(session);
                loggedIn = false;
            } else {
                wxMessageBox(_("PIN Succesfully Changed"), _("Tavro Manager"), wxOK | wxICON_INFORMATION);
            }
        }
    } else {
        // Both PINs are collected by the module.
        rv = Login(nullptr, 0, userType, signature);
        if (rv == CKR_OK)
            rv = p11.C_SetPIN(session, nullptr, 0, nullptr, 0);
    }

    // The boxes above may have been open while the card was swapped.
    if (!ShownCardStillThere())
        return kShownCardGone;
    p11.C_Logout(session);
    loggedIn = false;
    if (wasLoggedIn) {
        // Only a new user PIN logs the user in again: the SO password and the signature PIN are not
        // the user's PIN, and trying them as such would spend one of its tries.
        if (kind == PinKind::User && rv == CKR_OK)
            Login(newBytes.data(), newBytes.size(), CKU_USER);
        // The tree showed private objects; it shows them again after a successful change.
        ClearContent();
        contentLoaded = LoadContent(rv == CKR_OK);
    }
    return rv;
}
