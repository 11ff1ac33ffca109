// The Reset Token page's "Reset" button.
#include "ui/ResetTokenPage.h"

#include "token/KeyrionManagerMain.h"
#include "token/SecretText.h"
#include "ui/ContentPage.h"
#include "ui/MainFrame.h"
#include "ui/OperationScope.h"

#include <wx/textctrl.h>

void ResetTokenPage::OnResetToken(wxCommandEvent&)
{
    OperationScope operation(frame);
    KeyrionManagerMain::TokenResetRequest request;
    request.soPin = SecretText(soPinEntry->GetValue());
    request.label = labelEntry->GetValue();
    request.newSoPin = SecretText(newSoPinEntry->GetValue());
    request.newSoConfirmation = SecretText(confirmSoPinEntry->GetValue());
    request.userPin = SecretText(userPinEntry->GetValue());
    request.userPinConfirmation = SecretText(confirmUserPinEntry->GetValue());
    const bool asked = Manager().RequestTokenReset(request);
    frame.ClearPinFields();
    if (asked)
        frame.UpdateContentButtons(ContentPage::kNoObject, false);
}
