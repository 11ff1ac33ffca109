#include "ui/PinPrompt.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>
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

std::optional<SecretText> AskSecret(const wxString& prompt)
{
    wxPasswordEntryDialog dialog(nullptr, prompt, _("Tavro Manager"));
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    SecretText typed(dialog.GetValue());
    dialog.SetValue(wxEmptyString);
    // Nothing typed is an empty PIN field: said so, and nothing reaches the token.
    if (typed.empty()) {
        wxMessageBox(_("Please fill all fields"), _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
        return std::nullopt;
    }
    return typed;
}

std::optional<SecureBytes> PromptForPin(PinKind kind)
{
    const std::optional<SecretText> typed = AskSecret(PromptText(kind));
    if (!typed)
        return std::nullopt;
    return SecureBytes(typed->Get());
}

bool PromptForPinChange(PinKind kind, SecretText& current, SecretText& fresh, SecretText& confirmation)
{
    std::optional<SecretText> typed = AskSecret(PromptText(kind));
    if (!typed)
        return false;
    current = std::move(*typed);
    typed = AskSecret(_("Please enter the new password:"));
    if (!typed)
        return false;
    fresh = std::move(*typed);
    typed = AskSecret(_("Please confirm the new password:"));
    if (!typed)
        return false;
    confirmation = std::move(*typed);
    return true;
}
