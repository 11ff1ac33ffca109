// The Change Password page: its "Change" button and the PIN kind chooser.
#include "ui/MainFrame.h"

#include "token/KeyrionManagerMain.h"
#include "token/SecretText.h"

#include <wx/combobox.h>
#include <wx/intl.h>
#include <wx/textctrl.h>

void MainFrame::OnChangePin(wxCommandEvent&)
{
    OperationScope operation(*this);
    manager->RequestPinChange(ChosenPinKind(), SecretText(currentPinEntry->GetValue()),
                              SecretText(newPinEntry->GetValue()), SecretText(confirmPinEntry->GetValue()));
    // The fields are emptied whatever the request's outcome, so no PIN stays on the page.
    ClearPinFields();
}

PinKind MainFrame::ChosenPinKind() const
{
    // With nothing selected the index is negative and falls to the user PIN.
    switch (pinKindChooser->GetSelection()) {
    case kSoPasswordIndex: return PinKind::SecurityOfficer;
    case kSignaturePinIndex: return PinKind::Signature;
    default: return PinKind::User;
    }
}

void MainFrame::OfferSignaturePinKind()
{
    // The entry is added only while the count equals its index, so it lands at that position and a
    // repeated call adds no second one.
    if ((manager->KX_Login || manager->KX_SetPIN) && pinKindChooser->GetCount() == kSignaturePinIndex)
        pinKindChooser->Append(_("Signature PIN"));
}
