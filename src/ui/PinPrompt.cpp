#include "ui/PinPrompt.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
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

// A password box that hands its text over without leaving copies in memory it releases.
class SecretEntryDialog : public wxPasswordEntryDialog {
public:
    using wxPasswordEntryDialog::wxPasswordEntryDialog;

    // OK: the field's text becomes the dialog's value by swapping buffers (the base class assigns
    // a temporary copy and releases it unwiped).
    bool TransferDataFromWindow() override
    {
        wxString typed = m_textctrl->GetValue();
        OverwriteText(m_value);
        m_value.swap(typed);
        return wxDialog::TransferDataFromWindow();
    }

    // What was confirmed with OK (empty otherwise); the dialog's copy is overwritten and the field
    // emptied (the toolkit clears the text it deletes).
    SecretText TakeValue()
    {
        SecretText typed(m_value);
        OverwriteText(m_value);
        m_textctrl->Clear();
        return typed;
    }
};

std::optional<SecretText> AskPin(const wxString& prompt)
{
    std::optional<SecretText> typed = AskSecret(nullptr, prompt, _("Tavro Manager"));
    // Nothing typed is an empty PIN field: said so, and nothing reaches the token.
    if (typed && typed->empty()) {
        wxMessageBox(_("Please fill all fields"), _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
        return std::nullopt;
    }
    return typed;
}

} // namespace

std::optional<SecretText> AskSecret(wxWindow* parent, const wxString& prompt, const wxString& caption)
{
    SecretEntryDialog dialog(parent, prompt, caption);
    const bool confirmed = dialog.ShowModal() == wxID_OK;
    SecretText typed = dialog.TakeValue();
    if (!confirmed)
        return std::nullopt;
    return typed;
}

std::optional<SecureBytes> PromptForPin(PinKind kind)
{
    const std::optional<SecretText> typed = AskPin(PromptText(kind));
    if (!typed)
        return std::nullopt;
    return SecureBytes(typed->Get());
}

bool PromptForPinChange(PinKind kind, SecretText& current, SecretText& fresh, SecretText& confirmation)
{
    std::optional<SecretText> typed = AskPin(PromptText(kind));
    if (!typed)
        return false;
    current = std::move(*typed);
    typed = AskPin(_("Please enter the new password:"));
    if (!typed)
        return false;
    fresh = std::move(*typed);
    typed = AskPin(_("Please confirm the new password:"));
    if (!typed)
        return false;
    confirmation = std::move(*typed);
    return true;
}
