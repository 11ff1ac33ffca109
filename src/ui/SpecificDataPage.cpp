#include "ui/SpecificDataPage.h"

#include "platform/AccessibleNames.h"
#include "token/KeyrionManagerMain.h"
#include "ui/MainFrame.h"
#include "ui/Mnemonics.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

const wxWindowID SpecificDataPage::ID_PANEL6 = wxNewId();
const wxWindowID SpecificDataPage::ID_STATICTEXT15 = wxNewId();
const wxWindowID SpecificDataPage::ID_RICHTEXTCTRL1 = wxNewId();
const wxWindowID SpecificDataPage::ID_STATICTEXT17 = wxNewId();
const wxWindowID SpecificDataPage::ID_RICHTEXTCTRL2 = wxNewId();
const wxWindowID SpecificDataPage::ID_STATICTEXT35 = wxNewId();
const wxWindowID SpecificDataPage::ID_RICHTEXTCTRL3 = wxNewId();
const wxWindowID SpecificDataPage::ID_STATICTEXT36 = wxNewId();
const wxWindowID SpecificDataPage::ID_RICHTEXTCTRL4 = wxNewId();

namespace {

constexpr int kSpecificBorder = 10;

// The page's one message, in Portuguese in every language.
wxString ReadErrorText()
{
    return wxString::FromUTF8("N\xC3\xA3o foi poss\xC3\xADvel ler os Dados Espec\xC3\xAD"
                              "ficos");
}

} // namespace

SpecificDataPage::SpecificDataPage(MainFrame& frame, wxWindow* notebook)
    : NotebookPage(frame, notebook, ID_PANEL6, "ID_PANEL6")
{
    box = new wxStaticBoxSizer(wxVERTICAL, this, _("Rotulo"));
    wxWindow* parent = box->GetStaticBox();
    auto* grid = new wxFlexGridSizer(10, 1, 0, 0);

    const wxWindowID captionIds[] = {ID_STATICTEXT15, ID_STATICTEXT17, ID_STATICTEXT35, ID_STATICTEXT36};
    const char* captionNames[] = {"ID_STATICTEXT15", "ID_STATICTEXT17", "ID_STATICTEXT35", "ID_STATICTEXT36"};
    const wxWindowID textIds[] = {ID_RICHTEXTCTRL1, ID_RICHTEXTCTRL2, ID_RICHTEXTCTRL3, ID_RICHTEXTCTRL4};
    const char* textNames[] = {"ID_RICHTEXTCTRL1", "ID_RICHTEXTCTRL2", "ID_RICHTEXTCTRL3", "ID_RICHTEXTCTRL4"};
    for (size_t i = 0; i < kSpecificRecordCount; ++i) {
        captions[i] = new wxStaticText(parent, captionIds[i], wxEmptyString, wxDefaultPosition, wxSize(493, 19), 0,
                                       captionNames[i]);
        // Read-only, unwrapped rich-text boxes; scrolling follows the caret on its own here.
        texts[i] = new wxTextCtrl(parent, textIds[i], wxEmptyString, wxDefaultPosition, wxSize(462, 84),
                                  wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH | wxTE_DONTWRAP, wxDefaultValidator,
                                  textNames[i]);
        SetLabelFor(*captions[i], *texts[i]);
        grid->Add(captions[i], 0, wxALL, kSpecificBorder);
        grid->Add(texts[i], 0, wxALL, kSpecificBorder);
    }
    box->Add(grid, 0, wxALL, kSpecificBorder);
    auto* page = new wxBoxSizer(wxVERTICAL);
    page->Add(box, 1, wxALL | wxEXPAND, kSpecificBorder);
    SetSizer(page);
}

wxString SpecificDataPage::Title()
{
    return wxString::FromUTF8("Dados Espec\xC3\xAD"
                              "ficos");
}

void SpecificDataPage::ShowTokenLabel(const wxString& label)
{
    box->GetStaticBox()->SetLabelText(wxString(label).Trim(true));
}

void SpecificDataPage::Load(const unsigned char* buffer)
{
    if (!buffer || !Manager().cardPresent)
        return;
    // Only while the page is the one shown.
    auto* notebook = dynamic_cast<wxNotebook*>(GetParent());
    const int selected = notebook ? notebook->GetSelection() : wxNOT_FOUND;
    if (selected == wxNOT_FOUND || notebook->GetPageText(size_t(selected)) != Title())
        return;

    const auto fail = [this] {
        ClearData();
        wxMessageBox(ReadErrorText(), _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
    };
    if (Manager().SpecificDataLength() < kSpecificDataMinimum) {
        fail();
        return;
    }
    // Record by record: a record that does not decode empties those shown before it.
    for (size_t i = 0; i < kSpecificRecordCount; ++i) {
        const SpecificRecord record = DecodeSpecificRecord(buffer + i * kSpecificRecordSize);
        if (!record.caption) {
            fail();
            return;
        }
        captions[i]->SetLabelText(*record.caption);
        SetAccessibleName(*texts[i], *record.caption);
        if (!record.text) {
            fail();
            return;
        }
        texts[i]->SetValue(*record.text);
    }
    // The card's captions label their fields: each gets a mnemonic that moves there.
    AssignMnemonics(*this);
}

void SpecificDataPage::ClearData()
{
    if (Manager().ReadSpecificData())
        std::fill_n(Manager().workBuffer.begin(), KeyrionManagerMain::kSpecificDataCapacity, 0);
    EmptyFields();
}

void SpecificDataPage::EmptyFields()
{
    for (wxStaticText* caption : captions)
        caption->SetLabelText(wxEmptyString);
    for (wxTextCtrl* text : texts)
        text->SetValue(wxEmptyString);
}
