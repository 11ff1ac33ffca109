// The public key of a key pair on the card: modulus and exponent in hex, to read, copy or save.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxButton;
class wxTextCtrl;

// What a ".pub" file holds: both numbers under their headings, ASCII, CR LF only at the very end.
std::string PublicKeyFileText(const wxString& modulusHex, const wxString& exponentHex);

class ViewPubKeyInfoDlg : public wxDialog {
public:
    ViewPubKeyInfoDlg();

    // Keeps both numbers (hex) and shows them.
    void SetKey(const wxString& modulusHex, const wxString& exponentHex);

    void OnCopy(wxCommandEvent& event);
    void OnSave(wxCommandEvent& event);
    void OnOk(wxCommandEvent& event);

    static const wxWindowID ID_STATICTEXT1, ID_TEXTCTRL1, ID_STATICTEXT2, ID_TEXTCTRL2, ID_BUTTON1, ID_BUTTON2,
        ID_BUTTON3;

private:
    // The modulus in lines of whole bytes as wide as its field; again when the field's width changes.
    void ShowModulusInLines();

    wxTextCtrl* modulusField = nullptr;
    wxTextCtrl* exponentField = nullptr;
    wxButton* copyButton = nullptr;
    wxButton* saveButton = nullptr;
    wxButton* okButton = nullptr;
    wxString modulus;
    wxString exponent;
    // The digits of each line of the modulus as shown; 0 before it is.
    size_t digitsPerLine = 0;
};

// Shows the public key dialog for these numbers and waits until it is closed; nothing at all when
// there is no modulus.
void ShowPublicKeyDialog(const wxString& modulusHex, const wxString& exponentHex);
