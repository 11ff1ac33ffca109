// The Reset Token page's "Reset" button.
#include "ui/MainFrame.h"

#include "token/KeyrionManagerMain.h"
#include "token/SecretText.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

void MainFrame::OnResetToken(wxCommandEvent&)
{
    OperationScope operation(*this);
    if (!ModuleLoadedForPinWork())
        return;
    SecretText soPassword(resetSoPinEntry->GetValue());
    const wxString label = resetLabelEntry->GetValue();
    SecretText newSo(resetNewSoPinEntry->GetValue());
    SecretText newSoConfirmation(resetConfirmSoPinEntry->GetValue());
    SecretText userPin(resetUserPinEntry->GetValue());
    SecretText userPinConfirmation(resetConfirmUserPinEntry->GetValue());

    wxString problem;
    if (soPassword.empty() || label.empty())
        problem = _("Please fill all mandatory fields");
    else if ((!newSo.empty() || !newSoConfirmation.empty()) && newSo.Get() != newSoConfirmation.Get())
        problem = _("The new SO password and the confirmed SO password must be the same");
    else if ((!userPin.empty() || !userPinConfirmation.empty()) && userPin.Get() != userPinConfirmation.Get())
        problem = _("The new User password and the confirmed password must be the same");
    if (!problem.empty()) {
        wxMessageBox(problem, _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
        ClearPinFields();
        return;
    }

    if (wxMessageBox("Are you sure?", _("Tavro Manager - Error"), wxOK | wxCANCEL | wxICON_QUESTION) == wxOK)
        manager->ResetToken(soPassword.Get(), label, newSo.Get(), userPin.Get());
    ClearPinFields();
    UpdateContentButtons(kNoObject, false);
}
