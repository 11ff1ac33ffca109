#include "ui/ResetTokenPage.h"

#include "ui/MainFrame.h"
#include "ui/Mnemonics.h"
#include "ui/PageParts.h"
#include "ui/Pictures.h"

#include <wx/button.h>
#include <wx/gbsizer.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

const wxWindowID ResetTokenPage::ID_PANEL7 = wxNewId();
const wxWindowID ResetTokenPage::ID_STATICTEXT6 = wxNewId();
const wxWindowID ResetTokenPage::ID_TEXTCTRL6 = wxNewId();
const wxWindowID ResetTokenPage::ID_STATICTEXT7 = wxNewId();
const wxWindowID ResetTokenPage::ID_TEXTCTRL7 = wxNewId();
const wxWindowID ResetTokenPage::ID_STATICTEXT8 = wxNewId();
const wxWindowID ResetTokenPage::ID_TEXTCTRL8 = wxNewId();
const wxWindowID ResetTokenPage::ID_STATICTEXT9 = wxNewId();
const wxWindowID ResetTokenPage::ID_TEXTCTRL9 = wxNewId();
const wxWindowID ResetTokenPage::ID_STATICTEXT10 = wxNewId();
const wxWindowID ResetTokenPage::ID_TEXTCTRL10 = wxNewId();
const wxWindowID ResetTokenPage::ID_STATICTEXT11 = wxNewId();
const wxWindowID ResetTokenPage::ID_TEXTCTRL11 = wxNewId();
const wxWindowID ResetTokenPage::ID_STATICBITMAP2 = wxNewId();
const wxWindowID ResetTokenPage::ID_STATICTEXT19 = wxNewId();
const wxWindowID ResetTokenPage::ID_BUTTON4 = wxNewId();

ResetTokenPage::ResetTokenPage(MainFrame& frame, wxWindow* notebook)
    : NotebookPage(frame, notebook, ID_PANEL7, "ID_PANEL7")
{
    auto* page = new wxBoxSizer(wxVERTICAL);

    auto* soRow = new wxGridBagSizer(0, 0);
    soPinEntry = AddPasswordEntry(this, ID_TEXTCTRL6, "ID_TEXTCTRL6", wxDefaultSize);
    AddRow(soRow, 0, AddText(this, ID_STATICTEXT6, "ID_STATICTEXT6", _("SO Password *:")), soPinEntry);
    page->Add(soRow, 0, wxALL, kPageBorder);

    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, _("Token Initialisation Values"));
    wxWindow* parent = box->GetStaticBox();
    auto* grid = new wxGridBagSizer(0, 0);
    const wxSize entrySize(300, -1);
    labelEntry = new wxTextCtrl(parent, ID_TEXTCTRL7, wxEmptyString, wxDefaultPosition, entrySize, 0,
                                wxDefaultValidator, "ID_TEXTCTRL7");
    AddRow(grid, 0, AddText(parent, ID_STATICTEXT7, "ID_STATICTEXT7", _("Set Token Label *:")), labelEntry);
    newSoPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL8, "ID_TEXTCTRL8", entrySize);
    AddRow(grid, 1, AddText(parent, ID_STATICTEXT8, "ID_STATICTEXT8", _("Set new SO Password:")), newSoPinEntry);
    confirmSoPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL9, "ID_TEXTCTRL9", entrySize);
    AddRow(grid, 2, AddText(parent, ID_STATICTEXT9, "ID_STATICTEXT9", _("Confirm new SO Password:")),
           confirmSoPinEntry);
    userPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL10, "ID_TEXTCTRL10", entrySize);
    AddRow(grid, 3, AddText(parent, ID_STATICTEXT10, "ID_STATICTEXT10", _("Set new User Password:")), userPinEntry);
    confirmUserPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL11, "ID_TEXTCTRL11", entrySize);
    AddRow(grid, 4, AddText(parent, ID_STATICTEXT11, "ID_STATICTEXT11", _("Confirm new User Password:")),
           confirmUserPinEntry);
    box->Add(grid, 0, wxALL | wxEXPAND, kPageBorder);
    page->Add(box, 0, wxALL | wxEXPAND, kPageBorder);

    auto* warningRow = new wxBoxSizer(wxHORIZONTAL);
    warningBitmap = new wxStaticBitmap(this, ID_STATICBITMAP2, wxBitmapBundle(), wxDefaultPosition, wxSize(64, 64),
                                       wxSIMPLE_BORDER, "ID_STATICBITMAP2");
    warningRow->Add(warningBitmap, 0, wxALL | wxALIGN_CENTER_VERTICAL, kPageBorder);
    warningRow->Add(Wrappable(AddText(this, ID_STATICTEXT19, "ID_STATICTEXT19",
                                      _("Warning! This operation deletes all objects on the token.\nTo reset the "
                                        "token, please insert the SO Password and all the other Token reset "
                                        "values.\nNote: only the fields with * are mandatory."))),
                    1, wxALL | wxALIGN_CENTER_VERTICAL, kPageBorder);
    page->Add(warningRow, 0, wxALL | wxEXPAND, kPageBorder);

    resetButton = new wxButton(this, ID_BUTTON4, _("Reset"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                               "ID_BUTTON4");
    page->Add(resetButton, 0, wxALL | wxALIGN_RIGHT, kPageBorder);
    SetSizer(page);
    AssignMnemonics(*this);
    frame.Bind(wxEVT_BUTTON, &ResetTokenPage::OnResetToken, this, ID_BUTTON4);
}

void ResetTokenPage::ClearFields()
{
    for (wxTextCtrl* entry :
         {soPinEntry, labelEntry, newSoPinEntry, confirmSoPinEntry, userPinEntry, confirmUserPinEntry})
        entry->Clear();
}

void ResetTokenPage::LoadPicture()
{
    const wxBitmapBundle warning = LoadPictureBundle("warning.png");
    if (warning.IsOk())
        warningBitmap->SetBitmap(warning);
}
