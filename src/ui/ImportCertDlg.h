// The import of a certificate file onto the card: a path (typed or chosen), a password for PKCS#12
// files, and one message for the outcome.
#pragma once

#include "token/SecretText.h"

#include <wx/dialog.h>

class KeyrionManagerMain;
class wxButton;
class wxPanel;
class wxTextCtrl;

class ImportCertDlg : public wxDialog {
public:
    ImportCertDlg(wxWindow* parent, KeyrionManagerMain* manager);

    void OnOpen(wxCommandEvent& event);
    void OnImport(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    // 0 to go on (a password is accepted or none is needed), 1 for a wrong password, 2 when the
    // user cancelled the prompt.
    int AskPassword();

    static const wxWindowID ID_PANEL1, ID_STATICTEXT1, ID_TEXTCTRL1, ID_BUTTON1, ID_BUTTON4, ID_BUTTON3;

private:
    KeyrionManagerMain* manager;
    wxPanel* panel = nullptr;
    wxTextCtrl* pathField = nullptr;
    wxButton* openButton = nullptr;
    wxButton* importButton = nullptr;
    wxButton* cancelButton = nullptr;
    // The file the import reads, and the PKCS#12 password last accepted in this dialog.
    wxString selectedPath;
    SecretText acceptedPassword;
};

// The file types the import's file dialog offers: every file it reads first, then each kind, then
// all files.
wxString ImportFileTypes();

// The import's own messages: a plain box captioned "Message".
void ShowImportMessage(const wxString& text);

// Opens the file and tests the password: true for a PKCS#12 file whose MAC the password opens, and
// for a certificate (which needs none). Says so when the file is neither. A PKCS#12 file whose
// iteration counts go beyond the bound is not tested (true): the import refuses it.
bool CheckPassword(const wxString& path, const wxString& password);
