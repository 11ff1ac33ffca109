// The Security Officer gives the user a new user PIN, which also unblocks a locked one.
#include "token/KeyrionManagerMain.h"

#include "token/ResultMessage.h"
#include "token/SecureBytes.h"
#include "token/TokenView.h"
#include "token/UserConversation.h"

#include <wx/intl.h>

CK_RV KeyrionManagerMain::UnlockPin(const wxString& soPin, const wxString& newPin)
{
    if (!ShownCardStillThere())
        return kShownCardGone;
    const bool wasLoggedIn = loggedIn;
    if (wasLoggedIn) {
        p11.C_Logout(session);
        loggedIn = false;
    }
    SecureBytes soBytes(soPin);
    SecureBytes pinBytes(newPin);

    // With both empty the module collects both PINs; the user then logs in again the same way.
    CK_RV rv = Login(soBytes.data(), soBytes.size(), CKU_SO);
    if (rv == kShownCardGone)
        return rv;
    if (rv == CKR_OK)
        rv = p11.C_InitPIN(session, pinBytes.data(), pinBytes.size());

    if (rv == CKR_OK) {
        view.TokenInfoChanged();
        conversation.Tell({_("Pin unlocked & changed"), _("Tavro Information:"), MessageIcon::Information});
    } else if (rv != CKR_PIN_LOCKED) {
        conversation.Tell(ResultError(rv));
    }

    // The boxes above may have been open while the card was swapped.
    if (!ShownCardStillThere())
        return kShownCardGone;
    p11.C_Logout(session);
    loggedIn = false;
    // What a login after the logout shows is read afresh.
    ForgetObjectsRead();
    // Only a PIN that was really set can log the earlier user in again; anything else would only
    // spend one of the user PIN's tries.
    if (wasLoggedIn && rv == CKR_OK)
        rv = Login(pinBytes.data(), pinBytes.size(), CKU_USER);
    return rv;
}

bool KeyrionManagerMain::RequestPinUnlock(SecretText soPassword, SecretText fresh, SecretText confirmation)
{
    if (!ModuleLoadedForPinWork())
        return false;
    if (!CollectEmptyPins(PinKind::SecurityOfficer, soPassword, fresh, confirmation))
        return false;
    const bool allEmpty = soPassword.empty() && fresh.empty() && confirmation.empty();
    if (!allEmpty && !ValidateNewPin(soPassword.Get(), fresh.Get(), confirmation.Get()))
        return false;
    UnlockPin(soPassword.Get(), fresh.Get());
    return true;
}
