// The Change Password page: the PIN kind chooser, the current PIN, the new one twice and "Change".
#pragma once

#include "token/PinKind.h"
#include "ui/NotebookPage.h"

class wxButton;
class wxComboBox;
class wxTextCtrl;

class ChangePasswordPage : public NotebookPage {
public:
    ChangePasswordPage(MainFrame& frame, wxWindow* notebook);

    static const wxWindowID ID_PANEL2, ID_COMBOBOX1, ID_STATICTEXT18, ID_STATICTEXT1, ID_TEXTCTRL1, ID_STATICTEXT20,
        ID_STATICTEXT2, ID_TEXTCTRL2, ID_STATICTEXT3, ID_TEXTCTRL3, ID_BUTTON7;

    // The PIN kind chooser: user PIN, SO password and, when the module has the vendor functions,
    // the signature PIN.
    static constexpr int kSoPasswordIndex = 1;
    static constexpr int kSignaturePinIndex = 2;
    PinKind ChosenPinKind() const;
    // Adds the signature PIN to the chooser when the module offers it (once).
    void OfferSignaturePinKind();

    wxButton* ChangeButton() const { return changeButton; }
    void ClearFields();

private:
    void OnChangePin(wxCommandEvent& event);

    wxComboBox* pinKindChooser = nullptr;
    wxTextCtrl* currentPinEntry = nullptr;
    wxTextCtrl* newPinEntry = nullptr;
    wxTextCtrl* confirmPinEntry = nullptr;
    wxButton* changeButton = nullptr;
};
