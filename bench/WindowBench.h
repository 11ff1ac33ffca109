// The frame of a benchmark that drives the real window and answers its boxes.
#pragma once

#include "DialogExpectations.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include <functional>
#include <stdexcept>
#include <string>

// Starts the toolkit with English texts whatever the machine's configuration says (the boxes are
// recognised by them), the harness's box expectations and its failures counted as unexpected
// events; runs `body` and ends the toolkit. Returns the program's exit status: 2 without a display,
// 1 when `body` threw, answered false or met unexpected events, else 0.
int RunWindowBench(const char* bench, char* argv0, const std::function<bool()>& body);

// The control of the window's tree named `name`, of type T; throws where there is none.
template <typename T>
T* Named(wxWindow* parent, const char* name)
{
    T* control = dynamic_cast<T*>(wxWindow::FindWindowByName(name, parent));
    if (!control)
        throw std::runtime_error(std::string("no control ") + name);
    return control;
}

// The user clicks a button: its event is handled now (inside a dialog's modal loop).
inline void Press(wxWindow* parent, const char* name)
{
    auto* button = Named<wxButton>(parent, name);
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}

// The boxes of an import of the PKCS#12 file at `path` under `password`, to its success box: the
// import dialog with the path typed and Import pressed, the password asked, the box.
inline void ExpectPkcs12Import(const wxString& path, const wxString& password)
{
    DialogExpectations& dialogs = DialogExpectations::Instance();
    dialogs.ExpectModalRun<wxDialog>("Import certificate", [path](wxDialog* dialog) {
        Named<wxTextCtrl>(dialog, "ID_TEXTCTRL1")->ChangeValue(path);
        Press(dialog, "ID_BUTTON4");
    });
    dialogs.ExpectTextEntry("Enter Password", "To ensure confidentiality, files are protected", password);
    dialogs.ExpectMessage("Certificate correctly imported", "Message", wxICON_INFORMATION);
}
