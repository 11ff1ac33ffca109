#include "ui/PinPrompt.h"

#include "platform/AccessibleNames.h"

#include <wx/textctrl.h>
#include <wx/textdlg.h>

namespace {

// A password box that hands its text over without leaving copies in memory it releases.
class SecretEntryDialog : public wxPasswordEntryDialog {
public:
    SecretEntryDialog(wxWindow* parent, const wxString& prompt, const wxString& caption)
        : wxPasswordEntryDialog(parent, prompt, caption)
    {
        // The field is read out with the question it answers.
        SetAccessibleName(*m_textctrl, prompt);
    }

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
