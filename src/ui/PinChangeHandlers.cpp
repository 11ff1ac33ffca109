// The Change Password page: its "Change" button and the PIN kind chooser.
#include "ui/ChangePasswordPage.h"

#include "token/KeyrionManagerMain.h"
#include "token/SecretText.h"
#include "ui/MainFrame.h"
#include "ui/OperationScope.h"

#include <wx/combobox.h>
#include <wx/intl.h>
#include <wx/textctrl.h>

void ChangePasswordPage::OnChangePin(wxCommandEvent&)
{
    OperationScope operation(frame);
    Manager().RequestPinChange(ChosenPinKind(), SecretText(currentPinEntry->GetValue()),
                               SecretText(newPinEntry->GetValue()), SecretText(confirmPinEntry->GetValue()));
    frame.ClearPinFields();
}

PinKind ChangePasswordPage::ChosenPinKind() const
{
    switch (pinKindChooser->GetSelection()) {
    case kSoPasswordIndex: return PinKind::SecurityOfficer;
    case kSignaturePinIndex: return PinKind::Signature;
    default: return PinKind::User;
    }
}

void ChangePasswordPage::OfferSignaturePinKind()
{
    if ((Manager().KX_Login || Manager().KX_SetPIN) && pinKindChooser->GetCount() == kSignaturePinIndex)
        pinKindChooser->Append(_("Signature PIN"));
}
