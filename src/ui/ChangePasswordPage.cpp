#include "ui/ChangePasswordPage.h"

#include "ui/MainFrame.h"
#include "ui/Mnemonics.h"
#include "ui/PageParts.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/gbsizer.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

const wxWindowID ChangePasswordPage::ID_PANEL2 = wxNewId();
const wxWindowID ChangePasswordPage::ID_COMBOBOX1 = wxNewId();
const wxWindowID ChangePasswordPage::ID_STATICTEXT18 = wxNewId();
const wxWindowID ChangePasswordPage::ID_STATICTEXT1 = wxNewId();
const wxWindowID ChangePasswordPage::ID_TEXTCTRL1 = wxNewId();
const wxWindowID ChangePasswordPage::ID_STATICTEXT20 = wxNewId();
const wxWindowID ChangePasswordPage::ID_STATICTEXT2 = wxNewId();
const wxWindowID ChangePasswordPage::ID_TEXTCTRL2 = wxNewId();
const wxWindowID ChangePasswordPage::ID_STATICTEXT3 = wxNewId();
const wxWindowID ChangePasswordPage::ID_TEXTCTRL3 = wxNewId();
const wxWindowID ChangePasswordPage::ID_BUTTON7 = wxNewId();

ChangePasswordPage::ChangePasswordPage(MainFrame& frame, wxWindow* notebook)
    : NotebookPage(frame, notebook, ID_PANEL2, "ID_PANEL2")
{
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, _("Change Password"));
    wxWindow* parent = box->GetStaticBox();
    auto* grid = new wxGridBagSizer(0, 0);

    const wxString kinds[] = {_("User Password")};
    pinKindChooser = new wxComboBox(parent, ID_COMBOBOX1, wxEmptyString, wxDefaultPosition, wxDefaultSize, 1, kinds,
                                    wxCB_READONLY, wxDefaultValidator, "ID_COMBOBOX1");
    pinKindChooser->SetSelection(0);
    AddWideRow(grid, 0, pinKindChooser);
    AddWideRow(grid, 1,
               Wrappable(AddText(parent, ID_STATICTEXT18, "ID_STATICTEXT18",
                                 _("Please insert your current password correctly otherwise it could be locked."))));
    currentPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL1, "ID_TEXTCTRL1", kPinEntrySize);
    AddRow(grid, 2, AddText(parent, ID_STATICTEXT1, "ID_STATICTEXT1", _("Current password:")), currentPinEntry);
    AddWideRow(grid, 3,
               Wrappable(AddText(parent, ID_STATICTEXT20, "ID_STATICTEXT20", _("Insert the new password value."))));
    newPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL2, "ID_TEXTCTRL2", kPinEntrySize);
    AddRow(grid, 4, AddText(parent, ID_STATICTEXT2, "ID_STATICTEXT2", _("New password:")), newPinEntry);
    confirmPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL3, "ID_TEXTCTRL3", kPinEntrySize);
    AddRow(grid, 5, AddText(parent, ID_STATICTEXT3, "ID_STATICTEXT3", _("Confirm new password:")), confirmPinEntry);
    changeButton = new wxButton(parent, ID_BUTTON7, _("Change"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "ID_BUTTON7");
    grid->Add(changeButton, wxGBPosition(6, 1), wxDefaultSpan, wxALL | wxALIGN_RIGHT, kPageBorder);

    box->Add(grid, 0, wxALL | wxEXPAND, kPageBorder);
    auto* page = new wxBoxSizer(wxVERTICAL);
    page->Add(box, 1, wxALL | wxEXPAND, kPageBorder);
    SetSizer(page);
    AssignMnemonics(*this);
    pinKindChooser->Append(_("SO Password"));
    frame.Bind(wxEVT_BUTTON, &ChangePasswordPage::OnChangePin, this, ID_BUTTON7);
}

void ChangePasswordPage::ClearFields()
{
    for (wxTextCtrl* entry : {currentPinEntry, newPinEntry, confirmPinEntry})
        entry->Clear();
}
