// The subject of a certificate request for a key on the card: common name, organisation,
// organisational unit, locality, state or province, country and e-mail address.
#pragma once

#include "token/CertificateRequest.h"

#include <wx/dialog.h>

#include <array>

class wxButton;
class wxPanel;
class wxTextCtrl;

class CertRequestDlg : public wxDialog {
public:
    // The fields start with `prefill` (a certificate's subject, or nothing).
    explicit CertRequestDlg(const RequestSubject& prefill);

    // The fields' texts without blanks around them, with the name to start from and the fields
    // changed since the dialog opened.
    RequestSubject Subject() const;

    // Ends the dialog with wxID_OK once the fields can go into a request; otherwise says what is
    // wrong and puts the cursor in that field.
    void OnOk(wxCommandEvent& event);
    // Ends the dialog with wxID_CANCEL (Escape does the same).
    void OnCancel(wxCommandEvent& event);

    static const wxWindowID ID_PANEL1, ID_STATICTEXT1, ID_TEXTCTRL1, ID_STATICTEXT2, ID_TEXTCTRL2, ID_STATICTEXT3,
        ID_TEXTCTRL3, ID_STATICTEXT4, ID_TEXTCTRL4, ID_STATICTEXT5, ID_TEXTCTRL5, ID_STATICTEXT6, ID_TEXTCTRL6,
        ID_STATICTEXT7, ID_TEXTCTRL7, ID_BUTTON1, ID_BUTTON2;

private:
    wxPanel* panel = nullptr;
    std::array<wxTextCtrl*, kSubjectFieldCount> fields{};
    // The prefill's name, and what each field showed at first.
    Bytes startName;
    std::array<wxString, kSubjectFieldCount> shown;
    wxButton* okButton = nullptr;
    wxButton* cancelButton = nullptr;
};
