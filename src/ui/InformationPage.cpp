/*
 * Builds the page that shows the reader list and the token's details, and writes the values into
 * it. The constructor lays out captions and value texts and binds the page's handlers on the
 * frame, for the reader choice, the About button and the card and reader events. After that the
 * display changes through three methods: ShowValues fills the fields from a CK_TOKEN_INFO,
 * ShowNoValues resets them, and ShowNoCardNotice switches the notice under them. The notice and
 * the fields are independent, so a caller has to set both.
 */
#include "ui/InformationPage.h"

#include "monitor/ReaderEvents.h"
#include "platform/AccessibleNames.h"
#include "ui/MainFrame.h"
#include "ui/Mnemonics.h"
#include "ui/PageParts.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>

const wxWindowID InformationPage::ID_PANEL4 = wxNewId();
const wxWindowID InformationPage::ID_STATICTEXT13 = wxNewId();
const wxWindowID InformationPage::ID_CHOICE1 = wxNewId();
const wxWindowID InformationPage::ID_STATICTEXT14 = wxNewId();
const wxWindowID InformationPage::ID_STATICTEXT22 = wxNewId();
const wxWindowID InformationPage::ID_STATICTEXT23 = wxNewId();
const wxWindowID InformationPage::ID_STATICTEXT24 = wxNewId();
const wxWindowID InformationPage::ID_STATICTEXT25 = wxNewId();
const wxWindowID InformationPage::ID_STATICTEXT26 = wxNewId();
const wxWindowID InformationPage::ID_STATICTEXT27 = wxNewId();
const wxWindowID InformationPage::ID_STATICTEXT28 = wxNewId();
const wxWindowID InformationPage::ID_STATICTEXT29 = wxNewId();
const wxWindowID InformationPage::ID_STATICTEXT30 = wxNewId();
const wxWindowID InformationPage::ID_STATICTEXT31 = wxNewId();
const wxWindowID InformationPage::ID_STATICTEXT32 = wxNewId();
const wxWindowID InformationPage::ID_STATICTEXT33 = wxNewId();
const wxWindowID InformationPage::ID_STATICTEXT4 = wxNewId();
const wxWindowID InformationPage::ID_BUTTON2 = wxNewId();

namespace {

// Stands in the fields from construction until the first ShowValues or ShowNoValues; kNoValue is
// what ShowNoValues writes.
const wxString kPlaceholder = "--------";
const wxString kNoValue = "--";

// PKCS#11 text fields have a fixed length, are padded with blanks and have no closing null, so the
// length must be given. Bytes that are not valid UTF-8 make FromUTF8 return an empty string.
wxString DecodeUtf8(const unsigned char* bytes, size_t length)
{
    return wxString::FromUTF8(reinterpret_cast<const char*>(bytes), length);
}

// Latin-1 maps each byte to one character, so no byte can make the conversion fail. A lone 0xE9
// becomes "é" here, while as UTF-8 it would be invalid and blank the whole text.
wxString DecodeLatin1(const unsigned char* bytes, size_t length)
{
    return wxString(reinterpret_cast<const char*>(bytes), wxConvISO8859_1, length);
}

} // namespace

InformationPage::InformationPage(MainFrame& frame, wxWindow* notebook)
    : NotebookPage(frame, notebook, ID_PANEL4, "ID_PANEL4")
{
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, _("Welcome to the Tavro Manager"));
    // The controls are made children of the static box itself, as wxWidgets advises for controls
    // laid out inside one.
    wxWindow* parent = box->GetStaticBox();

    wxStaticText* readerCaption = AddText(parent, ID_STATICTEXT13, "ID_STATICTEXT13", _("Choose the reader:"));
    box->Add(readerCaption, 0, wxALL, kPageBorder);
    readerChoice = new wxChoice(parent, ID_CHOICE1, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                                wxDefaultValidator, "ID_CHOICE1");
    SetLabelFor(*readerCaption, *readerChoice);
    // At least 400 x 15; never lower than the control needs to show its text.
    readerChoice->SetMinSize(wxSize(400, std::max(15, readerChoice->GetBestSize().GetHeight())));
    // Gives the list a selected entry from the start, before any reader is known.
    readerChoice->Append(_("No Readers"));
    readerChoice->SetSelection(0);
    box->Add(readerChoice, 0, wxALL | wxEXPAND, kPageBorder);
    box->Add(AddText(parent, ID_STATICTEXT14, "ID_STATICTEXT14", _("Token Information:")), 0, wxALL, kPageBorder);

    auto* fields = new wxFlexGridSizer(2, 0, 0);
    // Columns count from 0: the value column takes the spare width, the captions keep theirs.
    fields->AddGrowableCol(1);
    // Adds one caption and value pair. The grid fills two cells to a row, so the order of the
    // calls is the order of the rows. `value` is a reference to the member pointer, which is how
    // labelValue and the others get set; the caption is returned for a caller that needs it later.
    auto addField = [&](wxWindowID captionId, const char* captionName, const wxString& caption, wxWindowID valueId,
                        const char* valueName, wxStaticText*& value) {
        wxStaticText* captionText = AddText(parent, captionId, captionName, caption);
        value = AddText(parent, valueId, valueName, kPlaceholder);
        fields->Add(captionText, 0, wxALL | wxALIGN_CENTER_VERTICAL, kPageBorder);
        fields->Add(value, 1, wxALL | wxEXPAND | wxALIGN_CENTER_VERTICAL, kPageBorder);
        return captionText;
    };
    addField(ID_STATICTEXT22, "ID_STATICTEXT22", _("Label:"), ID_STATICTEXT23, "ID_STATICTEXT23", labelValue);
    addField(ID_STATICTEXT24, "ID_STATICTEXT24", _("Model:"), ID_STATICTEXT25, "ID_STATICTEXT25", modelValue);
    addField(ID_STATICTEXT26, "ID_STATICTEXT26", _("Applet:"), ID_STATICTEXT27, "ID_STATICTEXT27", appletValue);
    addField(ID_STATICTEXT28, "ID_STATICTEXT28", _("Manufacturer:"), ID_STATICTEXT29, "ID_STATICTEXT29",
             manufacturerValue);
    addField(ID_STATICTEXT30, "ID_STATICTEXT30", _("Serial number:"), ID_STATICTEXT31, "ID_STATICTEXT31", serialValue);
    wxStaticText* freeMemoryCaption = addField(ID_STATICTEXT32, "ID_STATICTEXT32", _("Free Memory:"), ID_STATICTEXT33,
                                               "ID_STATICTEXT33", freeMemoryValue);
    // Caption and value are hidden together so that the row collapses; one left visible would keep
    // it open. The text still exists, and the Show methods go on writing to it.
    freeMemoryCaption->Hide();
    freeMemoryValue->Hide();
    box->Add(fields, 0, wxALL | wxEXPAND, kPageBorder);

    noCardText = AddText(parent, ID_STATICTEXT4, "ID_STATICTEXT4", _("No smart card detected"));
    box->Add(noCardText, 0, wxALL, kPageBorder);
    aboutButton = new wxButton(parent, ID_BUTTON2, _("About"), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "ID_BUTTON2");
    box->Add(aboutButton, 0, wxALL, kPageBorder);

    auto* page = new wxBoxSizer(wxVERTICAL);
    page->Add(box, 1, wxALL | wxEXPAND, kPageBorder);
    SetSizer(page);
    AssignMnemonics(*this);
    // The handlers belong to the page but are bound on the frame, which these command events reach
    // by climbing from the control through its parents. The ids keep out choices and buttons of
    // other pages.
    frame.Bind(wxEVT_CHOICE, &InformationPage::OnReaderSelected, this, ID_CHOICE1);
    frame.Bind(wxEVT_BUTTON, &InformationPage::OnAbout, this, ID_BUTTON2);
    // The notifier's events are matched for any source.
    frame.Bind(EVT_CARD_INSERTED, &InformationPage::OnCardInserted, this);
    frame.Bind(EVT_CARD_REMOVED, &InformationPage::OnCardRemoved, this);
    frame.Bind(EVT_READER_ADDED, &InformationPage::OnReaderAdded, this);
    frame.Bind(EVT_READER_REMOVED, &InformationPage::OnReaderRemoved, this);
}

void InformationPage::ShowValues(const CK_TOKEN_INFO& info)
{
    // SetLabelText shows the text literally; with SetLabel an "&" in a token's label would be
    // taken as a mnemonic mark. sizeof gives the full field length because the members are arrays,
    // so the padding blanks are passed on too.
    labelValue->SetLabelText(DecodeUtf8(info.label, sizeof(info.label)));
    modelValue->SetLabelText(DecodeUtf8(info.model, sizeof(info.model)));
    // The two version bytes are widened to int to print as numbers: major 1 and minor 5 give
    // "1.5".
    appletValue->SetLabelText(wxString::Format("%d.%d", int(info.firmwareVersion.major),
                                               int(info.firmwareVersion.minor)));
    manufacturerValue->SetLabelText(DecodeUtf8(info.manufacturerID, sizeof(info.manufacturerID)));
    serialValue->SetLabelText(DecodeLatin1(info.serialNumber, sizeof(info.serialNumber)));
    freeMemoryValue->SetLabelText(wxString::Format("%lu KB", static_cast<unsigned long>(info.ulFreePublicMemory)));
}

void InformationPage::ShowNoValues()
{
    // Covers the hidden free memory text as well, so that nothing of an earlier card stays behind.
    // A value text added to the page belongs in this list too.
    for (wxStaticText* value : {labelValue, modelValue, appletValue, manufacturerValue, serialValue, freeMemoryValue})
        value->SetLabelText(kNoValue);
}

void InformationPage::ShowNoCardNotice(bool shown)
{
    // Changes just the notice's visibility and leaves the field values as they are.
    noCardText->Show(shown);
}
