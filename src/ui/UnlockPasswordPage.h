// The Unlock Password page: which PIN it unlocks, the SO password, the new PIN twice and "Unlock".
#pragma once

#include "ui/NotebookPage.h"

class wxButton;
class wxTextCtrl;

class UnlockPasswordPage : public NotebookPage {
public:
    UnlockPasswordPage(MainFrame& frame, wxWindow* notebook);

    static const wxWindowID ID_PANEL3, ID_COMBOBOX2, ID_STATICTEXT21, ID_STATICTEXT5, ID_TEXTCTRL4, ID_STATICTEXT34,
        ID_STATICTEXT12, ID_TEXTCTRL5, ID_STATICTEXT16, ID_TEXTCTRL12, ID_BUTTON9;

    wxButton* UnlockButton() const { return unlockButton; }
    void ClearFields();

private:
    void OnUnlockPin(wxCommandEvent& event);

    // Which PIN the page unlocks, as a read-only text.
    wxTextCtrl* unlockKind = nullptr;
    wxTextCtrl* soPinEntry = nullptr;
    wxTextCtrl* newPinEntry = nullptr;
    wxTextCtrl* confirmPinEntry = nullptr;
    wxButton* unlockButton = nullptr;
};
