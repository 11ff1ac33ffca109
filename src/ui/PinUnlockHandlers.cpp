// The Unlock Password page's "Unlock" button.
#include "ui/MainFrame.h"

#include "token/KeyrionManagerMain.h"
#include "token/SecretText.h"

#include <wx/textctrl.h>

void MainFrame::OnUnlockPin(wxCommandEvent&)
{
    OperationScope operation(*this);
    if (!ModuleLoadedForPinWork())
        return;
    SecretText soPassword(soPinEntry->GetValue());
    SecretText fresh(unlockNewPinEntry->GetValue());
    SecretText confirmation(unlockConfirmPinEntry->GetValue());
    if (!CollectEmptyPins(PinKind::SecurityOfficer, soPassword, fresh, confirmation))
        return;
    const bool allEmpty = soPassword.empty() && fresh.empty() && confirmation.empty();
    if (!allEmpty && !ValidateNewPin(soPassword.Get(), fresh.Get(), confirmation.Get()))
        return;
    manager->UnlockPin(soPassword.Get(), fresh.Get());
    ClearPinFields();
    UpdateContentButtons(kNoObject, false);
}
