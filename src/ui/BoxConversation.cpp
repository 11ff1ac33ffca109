/*
 * Puts the token operations' messages and questions on screen as wxWidgets boxes. Tell and Confirm
 * turn a message's icon into a style flag and block until the box is closed, while BeginProgress
 * hands its caller a box to update and own.
 */
#include "ui/BoxConversation.h"

#include "ui/PinPrompt.h"

#include <wx/msgdlg.h>
#include <wx/progdlg.h>

namespace {

long IconStyle(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information: return wxICON_INFORMATION;
    case MessageIcon::Error: return wxICON_ERROR;
    case MessageIcon::Warning: return wxICON_WARNING;
    case MessageIcon::Plain: break;
    }
    // Plain, or a value outside the enumeration, adds no icon.
    return wxCENTRE;
}

// Application-modal, without a cancel button, gone when it reaches its end.
class ProgressBox : public ProgressReport {
public:
    ProgressBox(const wxString& title, const wxString& message)
        : box(title, message, kRange, nullptr, wxPD_APP_MODAL | wxPD_AUTO_HIDE)
    {
    }

    void Update(int value, const wxString& message) override { box.Update(value, message); }

private:
    wxProgressDialog box;
};

} // namespace

void BoxConversation::Tell(const Message& message)
{
    wxMessageBox(message.text, message.caption, wxOK | IconStyle(message.icon));
}

bool BoxConversation::Confirm(const Message& message)
{
    // Closing the box counts as Cancel, so only a press on OK gives true.
    return wxMessageBox(message.text, message.caption, wxOK | wxCANCEL | IconStyle(message.icon)) == wxOK;
}

std::optional<SecretText> BoxConversation::AskSecret(const SecretRequest& request)
{
    // The leading :: is needed: without it the name would find this member, which hides the free
    // function.
    return ::AskSecret(nullptr, request.prompt, request.caption);
}

std::unique_ptr<ProgressReport> BoxConversation::BeginProgress(const wxString& title, const wxString& message)
{
    return std::make_unique<ProgressBox>(title, message);
}
