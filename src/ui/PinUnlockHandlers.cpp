// The Unlock Password page's "Unlock" button.
#include "ui/UnlockPasswordPage.h"

#include "token/KeyrionManagerMain.h"
#include "token/SecretText.h"
#include "ui/ContentPage.h"
#include "ui/MainFrame.h"
#include "ui/OperationScope.h"

#include <wx/textctrl.h>

void UnlockPasswordPage::OnUnlockPin(wxCommandEvent&)
{
    OperationScope operation(frame);
    const bool unlocking = Manager().RequestPinUnlock(
        SecretText(soPinEntry->GetValue()), SecretText(newPinEntry->GetValue()), SecretText(confirmPinEntry->GetValue()));
    frame.ClearPinFields();
    if (unlocking)
        frame.UpdateContentButtons(ContentPage::kNoObject, false);
}
