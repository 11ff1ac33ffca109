// The Reset Token page's "Reset" button.
#include "ui/MainFrame.h"

#include "token/KeyrionManagerMain.h"
#include "token/SecretText.h"

#include <wx/textctrl.h>

void MainFrame::OnResetToken(wxCommandEvent&)
{
    OperationScope operation(*this);
    KeyrionManagerMain::TokenResetRequest request;
    request.soPin = SecretText(resetSoPinEntry->GetValue());
    request.label = resetLabelEntry->GetValue();
    request.newSoPin = SecretText(resetNewSoPinEntry->GetValue());
    request.newSoConfirmation = SecretText(resetConfirmSoPinEntry->GetValue());
    request.userPin = SecretText(resetUserPinEntry->GetValue());
    request.userPinConfirmation = SecretText(resetConfirmUserPinEntry->GetValue());
    // The request holds its own texts by now, so the fields can be emptied whether or not the
    // reset was accepted. The content buttons are reset to no object selected only when it was.
    const bool asked = manager->RequestTokenReset(request);
    ClearPinFields();
    if (asked)
        UpdateContentButtons(kNoObject, false);
}
