#include "ui/PinPrompt.h"

#include <wx/intl.h>
#include <wx/textdlg.h>

namespace {

wxString PromptText(PinKind kind)
{
    switch (kind) {
    case PinKind::SecurityOfficer: return _("Please enter the SO password:");
    case PinKind::Signature: return _("Please enter your signature PIN:");
    case PinKind::User: break;
    }
    return _("Please enter your user PIN:");
}

} // namespace

std::optional<SecureBytes> PromptForPin(PinKind kind)
{
    wxPasswordEntryDialog dialog(nullptr, PromptText(kind), _("Tavro Manager"));
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    SecureBytes pin(dialog.GetValue());
    dialog.SetValue(wxEmptyString);
    return pin;
}
