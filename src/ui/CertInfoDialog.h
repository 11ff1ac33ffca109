// A certificate as a tree of its parts in the interface language (CertificateFields), with its DER
// encoding ready to be saved as it is or as PEM.
#pragma once

#include <wx/colour.h>
#include <wx/dataview.h>
#include <wx/dialog.h>

#include <cstddef>

class wxButton;
class wxPanel;
class wxStaticText;
class ObjectTree;

// The colour of certificates and notes that need the user's attention.
inline const wxColour kCertificateWarningColour(0xC0, 0x39, 0x2B);

class CertInfoDialog : public wxDialog {
public:
    CertInfoDialog();

    // The certificate the dialog shows and saves, in its DER encoding: the tree below the root
    // "Certificate" shows its fields, the first level in bold, everything expanded. The bytes are
    // borrowed and must outlive the dialog. `label`: the certificate's, which the save suggests as
    // the file's name.
    void SetCertificate(const unsigned char* der, size_t length, const wxString& label = wxString());
    // One line above the tree about the certificate's validity; nothing shown when empty.
    void SetValidityNote(const wxString& note);

    void OnSaveToFile(wxCommandEvent& event);
    void OnClose(wxCommandEvent& event);

    static const wxWindowID ID_PANEL1, ID_TREECTRL1, ID_BUTTON1, ID_BUTTON6, ID_STATICTEXT1;

private:
    wxPanel* panel = nullptr;
    ObjectTree* tree = nullptr;
    wxDataViewItem root;
    wxStaticText* validityNote = nullptr;
    wxButton* saveButton = nullptr;
    wxButton* closeButton = nullptr;
    const unsigned char* derBytes = nullptr;
    size_t derLength = 0;
    wxString label;
};

// Shows the certificate dialog for this certificate and waits until it is closed; `validityNote`:
// a warning about its validity, empty for none; `label`: the certificate's.
void ShowCertificateDialog(const unsigned char* der, size_t length, const wxString& validityNote = wxString(),
                           const wxString& label = wxString());
