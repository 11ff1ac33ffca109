#include "ui/UnlockPasswordPage.h"

#include "platform/AccessibleNames.h"
#include "ui/MainFrame.h"
#include "ui/Mnemonics.h"
#include "ui/PageParts.h"

#include <wx/button.h>
#include <wx/gbsizer.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

const wxWindowID UnlockPasswordPage::ID_PANEL3 = wxNewId();
const wxWindowID UnlockPasswordPage::ID_COMBOBOX2 = wxNewId();
const wxWindowID UnlockPasswordPage::ID_STATICTEXT21 = wxNewId();
const wxWindowID UnlockPasswordPage::ID_STATICTEXT5 = wxNewId();
const wxWindowID UnlockPasswordPage::ID_TEXTCTRL4 = wxNewId();
const wxWindowID UnlockPasswordPage::ID_STATICTEXT34 = wxNewId();
const wxWindowID UnlockPasswordPage::ID_STATICTEXT12 = wxNewId();
const wxWindowID UnlockPasswordPage::ID_TEXTCTRL5 = wxNewId();
const wxWindowID UnlockPasswordPage::ID_STATICTEXT16 = wxNewId();
const wxWindowID UnlockPasswordPage::ID_TEXTCTRL12 = wxNewId();
const wxWindowID UnlockPasswordPage::ID_BUTTON9 = wxNewId();

UnlockPasswordPage::UnlockPasswordPage(MainFrame& frame, wxWindow* notebook)
    : NotebookPage(frame, notebook, ID_PANEL3, "ID_PANEL3")
{
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, _("Unlock Password"));
    wxWindow* parent = box->GetStaticBox();
    auto* grid = new wxGridBagSizer(0, 0);

    // The page unlocks the user PIN only: which PIN it is shows as a text that cannot be changed, one
    // stop of the keyboard, on the background the theme gives what cannot be typed into.
    const wxString kind = _("User Password");
    unlockKind = new wxTextCtrl(parent, ID_COMBOBOX2, kind, wxDefaultPosition, wxDefaultSize, wxTE_READONLY,
                                wxDefaultValidator, "ID_COMBOBOX2");
    unlockKind->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    // As wide as the password fields (a field, not a button), wider where the text needs it.
    const wxSize wholeText = unlockKind->GetSizeFromTextSize(unlockKind->GetTextExtent(kind).x);
    unlockKind->SetMinSize(wxSize(std::max(kPinEntrySize.x, wholeText.x), wholeText.y));
    SetAccessibleName(*unlockKind, kind);
    AddWideRow(grid, 0, unlockKind);
    AddWideRow(grid, 1,
               Wrappable(AddText(parent, ID_STATICTEXT21, "ID_STATICTEXT21",
                                 _("Please insert your current SO Password correctly otherwise it could be locked."))));
    soPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL4, "ID_TEXTCTRL4", kPinEntrySize);
    AddRow(grid, 2, AddText(parent, ID_STATICTEXT5, "ID_STATICTEXT5", _("Current SO Password:")), soPinEntry);
    AddWideRow(grid, 3,
               Wrappable(AddText(parent, ID_STATICTEXT34, "ID_STATICTEXT34", _("Insert the new password value"))));
    newPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL5, "ID_TEXTCTRL5", kPinEntrySize);
    AddRow(grid, 4, AddText(parent, ID_STATICTEXT12, "ID_STATICTEXT12", _("New password:")), newPinEntry);
    confirmPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL12, "ID_TEXTCTRL12", kPinEntrySize);
    AddRow(grid, 5, AddText(parent, ID_STATICTEXT16, "ID_STATICTEXT16", _("Confirm new password:")), confirmPinEntry);
    unlockButton = new wxButton(parent, ID_BUTTON9, _("Unlock"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "ID_BUTTON9");
    grid->Add(unlockButton, wxGBPosition(6, 1), wxDefaultSpan, wxALL | wxALIGN_RIGHT, kPageBorder);

    box->Add(grid, 0, wxALL | wxEXPAND, kPageBorder);
    auto* page = new wxBoxSizer(wxVERTICAL);
    page->Add(box, 1, wxALL | wxEXPAND, kPageBorder);
    SetSizer(page);
    AssignMnemonics(*this);
    frame.Bind(wxEVT_BUTTON, &UnlockPasswordPage::OnUnlockPin, this, ID_BUTTON9);
}

void UnlockPasswordPage::ClearFields()
{
    for (wxTextCtrl* entry : {soPinEntry, newPinEntry, confirmPinEntry})
        entry->Clear();
}
