// The Unlock Password page's "Unlock" button.
#include "ui/MainFrame.h"

#include "token/KeyrionManagerMain.h"
#include "token/SecretText.h"

#include <wx/textctrl.h>

void MainFrame::OnUnlockPin(wxCommandEvent&)
{
    OperationScope operation(*this);
    const bool unlocking =
        manager->RequestPinUnlock(SecretText(soPinEntry->GetValue()), SecretText(unlockNewPinEntry->GetValue()),
                                  SecretText(unlockConfirmPinEntry->GetValue()));
    // The PINs leave the fields even when the request is refused; only an accepted one resets the
    // content buttons to no object selected.
    ClearPinFields();
    if (unlocking)
        UpdateContentButtons(kNoObject, false);
}
