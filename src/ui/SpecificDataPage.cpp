// The card-specific data page: the customer profile's four captioned texts, read from the token
// when the page is shown, and the page kept in the notebook while the token holds them.
#include "ui/MainFrame.h"

#include "platform/AccessibleNames.h"
#include "token/KeyrionManagerMain.h"
#include "token/SpecificData.h"
#include "ui/Mnemonics.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace {

// The page's one message, in Portuguese in every language.
wxString ReadErrorText()
{
    return wxString::FromUTF8("N\xC3\xA3o foi poss\xC3\xADvel ler os Dados Espec\xC3\xAD"
                              "ficos");
}

void EmptyFields(wxStaticText* const (&captions)[kSpecificRecordCount],
                 wxTextCtrl* const (&texts)[kSpecificRecordCount])
{
    for (wxStaticText* caption : captions)
        caption->SetLabelText(wxEmptyString);
    for (wxTextCtrl* text : texts)
        text->SetValue(wxEmptyString);
}

} // namespace

void MainFrame::LoadSpecificData(const unsigned char* buffer)
{
    if (!buffer || !manager->cardPresent)
        return;
    const int selected = notebook->GetSelection();
    if (selected == wxNOT_FOUND || notebook->GetPageText(size_t(selected)) != SpecificDataTitle())
        return;

    const auto fail = [this] {
        ClearSpecificData();
        wxMessageBox(ReadErrorText(), _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
    };
    if (manager->SpecificDataLength() < kSpecificDataMinimum) {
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
        specificCaptions[i]->SetLabelText(*record.caption);
        SetAccessibleName(*specificTexts[i], *record.caption);
        if (!record.text) {
            fail();
            return;
        }
        specificTexts[i]->SetValue(*record.text);
    }
    // The card's captions label their fields: each gets a mnemonic that moves there.
    AssignMnemonics(*specificDataPage);
}

void MainFrame::ClearSpecificData()
{
    if (manager->ReadSpecificData())
        std::fill_n(manager->workBuffer.begin(), KeyrionManagerMain::kSpecificDataCapacity, 0);
    EmptyFields(specificCaptions, specificTexts);
}

void MainFrame::UpdateSpecificDataPage()
{
    const bool wanted = manager->cardPresent && manager->HasSpecificDataObject();
    const int index = notebook->FindPage(specificDataPage);
    if (wanted && index == wxNOT_FOUND) {
        EmptyFields(specificCaptions, specificTexts);
        PutPageBack(specificDataPage, SpecificDataTitle());
    } else if (!wanted && index != wxNOT_FOUND) {
        ShelvePage(size_t(index));
        EmptyFields(specificCaptions, specificTexts);
    } else if (wanted && !manager->specificDataRead) {
        // A new connection: what the page shows belongs to the token shown before.
        EmptyFields(specificCaptions, specificTexts);
    }
}
