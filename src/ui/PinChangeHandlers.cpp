// The Change Password page: its "Change" button, the PIN kind chooser, and the checks of its fields.
#include "ui/MainFrame.h"

#include "token/KeyrionManagerMain.h"
#include "token/ResultMessage.h"
#include "token/SecretText.h"
#include "ui/PinPrompt.h"

#include <wx/combobox.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

void MainFrame::OnChangePin(wxCommandEvent&)
{
    OperationScope operation(*this);
    if (!ModuleLoadedForPinWork())
        return;
    const PinKind kind = ChosenPinKind();
    SecretText current(currentPinEntry->GetValue());
    SecretText fresh(newPinEntry->GetValue());
    SecretText confirmation(confirmPinEntry->GetValue());
    if (!CollectEmptyPins(kind, current, fresh, confirmation))
        return;
    const bool allEmpty = current.empty() && fresh.empty() && confirmation.empty();
    if (!allEmpty && !ValidateNewPin(current.Get(), fresh.Get(), confirmation.Get()))
        return;
    manager->ChangePin(current.Get(), fresh.Get(), kind);
    ClearPinFields();
}

bool MainFrame::CollectEmptyPins(PinKind kind, SecretText& current, SecretText& fresh, SecretText& confirmation)
{
    // With every field empty a token with a PIN pad (or a prompt of its own) collects the PINs; for
    // any other token the program asks for all of them now, before anything reaches the token.
    if (!current.empty() || !fresh.empty() || !confirmation.empty() || manager->TokenCollectsPins())
        return true;
    if (PromptForPinChange(kind, current, fresh, confirmation))
        return true;
    ClearPinFields();
    return false;
}

bool MainFrame::ModuleLoadedForPinWork()
{
    if (manager->LoadModule())
        return true;
    wxMessageBox(ResultMessage(RESULT_MODULE_NOT_LOADED), _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
    ClearPinFields();
    return false;
}

bool MainFrame::ValidateNewPin(const wxString& current, const wxString& fresh, const wxString& confirmation)
{
    wxString problem;
    if (current.empty() || fresh.empty() || confirmation.empty())
        problem = _("Please fill all fields");
    else if (fresh != confirmation)
        problem = _("The new PIN and the confirmed PIN must be the same");
    if (problem.empty())
        return true;
    wxMessageBox(problem, _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
    ClearPinFields();
    return false;
}

PinKind MainFrame::ChosenPinKind() const
{
    switch (pinKindChooser->GetSelection()) {
    case kSoPasswordIndex: return PinKind::SecurityOfficer;
    case kSignaturePinIndex: return PinKind::Signature;
    default: return PinKind::User;
    }
}

void MainFrame::OfferSignaturePinKind()
{
    if ((manager->KX_Login || manager->KX_SetPIN) && pinKindChooser->GetCount() == kSignaturePinIndex)
        pinKindChooser->Append(_("Signature PIN"));
}
