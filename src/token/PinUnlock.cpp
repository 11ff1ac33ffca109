// The Security Officer gives the user a new user PIN, which also unblocks a locked one; started by
// the window's "Unlock" button.
#include "token/KeyrionManagerMain.h"

#include "token/ResultMessage.h"
#include "token/SecureBytes.h"
#include "ui/MainFrame.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

CK_RV KeyrionManagerMain::UnlockPin(const wxString& soPin, const wxString& newPin)
{
    const bool wasLoggedIn = loggedIn;
    if (wasLoggedIn) {
        p11.C_Logout(session);
        loggedIn = false;
    }
    SecureBytes soBytes(soPin);
    SecureBytes pinBytes(newPin);

    // With both empty the module collects both PINs; the user then logs in again the same way.
    CK_RV rv = Login(soBytes.data(), soBytes.size(), CKU_SO);
    if (rv == CKR_OK)
        rv = p11.C_InitPIN(session, pinBytes.data(), pinBytes.size());

    if (rv == CKR_OK) {
        if (ownerFrame)
            ownerFrame->RefreshTokenInfo();
        wxMessageBox(_("Pin unlocked & changed"), _("Tavro Information:"), wxOK | wxICON_INFORMATION);
    } else if (rv != CKR_PIN_LOCKED) {
        ShowResultError(rv);
    }

    p11.C_Logout(session);
    loggedIn = false;
    if (wasLoggedIn)
        rv = Login(pinBytes.data(), pinBytes.size(), CKU_USER);
    return rv;
}

void MainFrame::OnUnlockPin(wxCommandEvent&)
{
    if (!ModuleLoadedForPinWork())
        return;
    const wxString soPassword = soPinEntry->GetValue();
    const wxString fresh = unlockNewPinEntry->GetValue();
    const wxString confirmation = unlockConfirmPinEntry->GetValue();
    const bool allEmpty = soPassword.empty() && fresh.empty() && confirmation.empty();
    if (!allEmpty && !ValidateNewPin(soPassword, fresh, confirmation))
        return;
    manager->UnlockPin(soPassword, fresh);
    ClearPinFields();
    UpdateContentButtons(kNoObject, false);
}
