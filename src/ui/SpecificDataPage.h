// The card-specific data page: the customer profile's four captioned texts, read from the token
// when the page is shown; the window keeps the page in the notebook while the token holds them.
#pragma once

#include "token/SpecificData.h"
#include "ui/NotebookPage.h"

class wxStaticBoxSizer;
class wxTextCtrl;

class SpecificDataPage : public NotebookPage {
public:
    SpecificDataPage(MainFrame& frame, wxWindow* notebook);

    static const wxWindowID ID_PANEL6, ID_STATICTEXT15, ID_RICHTEXTCTRL1, ID_STATICTEXT17, ID_RICHTEXTCTRL2,
        ID_STATICTEXT35, ID_RICHTEXTCTRL3, ID_STATICTEXT36, ID_RICHTEXTCTRL4;

    // The page's title, the same in every language.
    static wxString Title();
    // The box around the texts is named after the token.
    void ShowTokenLabel(const wxString& label);
    // Fills the page from the token object's buffer, while the page is the one shown.
    void Load(const unsigned char* buffer);
    // Empties the page and the token object's buffer.
    void ClearData();
    // Empties the page.
    void EmptyFields();

private:
    wxStaticBoxSizer* box = nullptr;
    wxStaticText* captions[kSpecificRecordCount] = {};
    wxTextCtrl* texts[kSpecificRecordCount] = {};
};
