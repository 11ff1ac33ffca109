// The shared login of every token operation, and the change of the user PIN, the SO password or
// the signature PIN.
#include "token/KeyrionManagerMain.h"

#include "token/PinQuestions.h"
#include "token/ResultMessage.h"
#include "token/SecureBytes.h"
#include "token/UserConversation.h"

#include <wx/intl.h>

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
        const PinKind kind = vendorLogin ? PinKind::Signature
                             : userType == CKU_SO ? PinKind::SecurityOfficer
                                                  : PinKind::User;
        typed = PromptForPin(conversation, kind);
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
        conversation.Tell(
            {signaturePin ? _("Your Signature PIN has been locked. Please proceed to City Hall to unlock your card.")
                          : _("Your user PIN has been locked. Please contact your Administrator or unlock your PIN "
                              "using your PUK"),
             _("Tavro Manager - Error"), MessageIcon::Error});
        break;
    default:
        loggedIn = false;
        conversation.Tell({_("The Password (PIN) is incorrect.\nConsecutive incorrect attempts will render the "
                             "Smartcard unusable.\nCheck the original correct PIN is being entered."),
                           _("Tavro Manager - Error"), MessageIcon::Error});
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
                conversation.Tell(ResultError(rv));
            } else if (signature) {
                conversation.Tell(
                    {_("Signature PIN Successfully Changed"), _("Tavro Manager"), MessageIcon::Information});
                if (!ShownCardStillThere())
                    return kShownCardGone;
                p11.C_Logout(session);
                loggedIn = false;
            } else {
                conversation.Tell({_("PIN Successfully Changed"), _("Tavro Manager"), MessageIcon::Information});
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
    // What a login after the logout shows is read afresh.
    ForgetObjectsRead();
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

bool KeyrionManagerMain::RequestPinChange(PinKind kind, SecretText current, SecretText fresh, SecretText confirmation)
{
    if (!ModuleLoadedForPinWork())
        return false;
    if (!CollectEmptyPins(kind, current, fresh, confirmation))
        return false;
    const bool allEmpty = current.empty() && fresh.empty() && confirmation.empty();
    if (!allEmpty && !ValidateNewPin(current.Get(), fresh.Get(), confirmation.Get()))
        return false;
    ChangePin(current.Get(), fresh.Get(), kind);
    return true;
}

bool KeyrionManagerMain::CollectEmptyPins(PinKind kind, SecretText& current, SecretText& fresh,
                                          SecretText& confirmation)
{
    // With every field empty a token with a PIN pad (or a prompt of its own) collects the PINs; for
    // any other token the program asks for all of them now, before anything reaches the token.
    if (!current.empty() || !fresh.empty() || !confirmation.empty() || TokenCollectsPins())
        return true;
    return PromptForPinChange(conversation, kind, current, fresh, confirmation);
}

bool KeyrionManagerMain::ModuleLoadedForPinWork()
{
    if (LoadModule())
        return true;
    conversation.Tell(ResultError(RESULT_MODULE_NOT_LOADED));
    return false;
}

bool KeyrionManagerMain::ValidateNewPin(const wxString& current, const wxString& fresh, const wxString& confirmation)
{
    wxString problem;
    if (current.empty() || fresh.empty() || confirmation.empty())
        problem = _("Please fill all fields");
    else if (fresh != confirmation)
        problem = _("The new PIN and the confirmed PIN must be the same");
    if (problem.empty())
        return true;
    conversation.Tell({problem, _("Tavro Manager - Error"), MessageIcon::Error});
    return false;
}
