// The Reset Token page: the SO password, the token's new values, the warning and "Reset".
#pragma once

#include "ui/NotebookPage.h"

class wxButton;
class wxStaticBitmap;
class wxTextCtrl;

class ResetTokenPage : public NotebookPage {
public:
    ResetTokenPage(MainFrame& frame, wxWindow* notebook);

    static const wxWindowID ID_PANEL7, ID_STATICTEXT6, ID_TEXTCTRL6, ID_STATICTEXT7, ID_TEXTCTRL7, ID_STATICTEXT8,
        ID_TEXTCTRL8, ID_STATICTEXT9, ID_TEXTCTRL9, ID_STATICTEXT10, ID_TEXTCTRL10, ID_STATICTEXT11, ID_TEXTCTRL11,
        ID_STATICBITMAP2, ID_STATICTEXT19, ID_BUTTON4;

    wxButton* ResetButton() const { return resetButton; }
    void ClearFields();
    // The warning's picture.
    void LoadPicture();

private:
    void OnResetToken(wxCommandEvent& event);

    wxTextCtrl* soPinEntry = nullptr;
    wxTextCtrl* labelEntry = nullptr;
    wxTextCtrl* newSoPinEntry = nullptr;
    wxTextCtrl* confirmSoPinEntry = nullptr;
    wxTextCtrl* userPinEntry = nullptr;
    wxTextCtrl* confirmUserPinEntry = nullptr;
    wxStaticBitmap* warningBitmap = nullptr;
    wxButton* resetButton = nullptr;
};
