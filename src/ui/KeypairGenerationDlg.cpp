#include "ui/KeypairGenerationDlg.h"

#include "platform/AccessibleNames.h"
#include "platform/ToolkitButtons.h"
#include "token/KeyGeneration.h"
#include "token/KeyrionManagerMain.h"
#include "token/ResultMessage.h"
#include "ui/ContentPage.h"
#include "ui/Mnemonics.h"
#include "ui/ModalBoxWatch.h"
#include "ui/OperationScope.h"
#include "ui/ReadableColour.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

const wxWindowID KeypairGenerationDlg::ID_PANEL1 = wxNewId();
const wxWindowID KeypairGenerationDlg::ID_STATICTEXT1 = wxNewId();
const wxWindowID KeypairGenerationDlg::ID_CHOICE1 = wxNewId();
const wxWindowID KeypairGenerationDlg::ID_STATICTEXT2 = wxNewId();
const wxWindowID KeypairGenerationDlg::ID_CHOICE2 = wxNewId();
const wxWindowID KeypairGenerationDlg::ID_STATICTEXT3 = wxNewId();
const wxWindowID KeypairGenerationDlg::ID_STATICTEXT4 = wxNewId();
const wxWindowID KeypairGenerationDlg::ID_BUTTON2 = wxNewId();
const wxWindowID KeypairGenerationDlg::ID_BUTTON1 = wxNewId();

namespace {

constexpr int kBorder = 5;
const wxSize kKeyTypeSize(220, 25);
const wxSize kKeyLengthSize(120, 25);

// A key pair generation of `type` the card carries out itself.
bool GeneratesOnCard(const MechanismEntry& entry, CK_MECHANISM_TYPE type)
{
    return entry.type == type && (entry.flags & (CKF_GENERATE | CKF_GENERATE_KEY_PAIR)) != 0 &&
           (entry.flags & CKF_HW) != 0;
}

// The card generates EC keys on `curve` itself: its size lies within an EC generation's sizes.
bool TakesCurve(const std::vector<MechanismEntry>& table, const EcCurve& curve)
{
    return std::any_of(table.begin(), table.end(), [&](const MechanismEntry& entry) {
        return GeneratesOnCard(entry, CKM_EC_KEY_PAIR_GEN) && curve.bits >= entry.ulMinKeySize &&
               curve.bits <= entry.ulMaxKeySize;
    });
}

// Plain decimal digits, without grouping or a unit, because OnGenerate parses the same text back
// in base 10.
wxString BitsText(CK_ULONG bits)
{
    return wxString::Format("%lu", static_cast<unsigned long>(bits));
}

} // namespace

KeypairGenerationDlg::KeypairGenerationDlg(KeyrionManagerMain* token)
    : wxDialog(nullptr, wxID_ANY, _("Keypair Generation"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      lengthListSize(kKeyLengthSize), manager(token)
{
    auto* box = new wxStaticBox(this, wxID_ANY, _("Keypair Generation"));
    auto* boxSizer = new wxStaticBoxSizer(box, wxVERTICAL);
    panel = new wxPanel(box, ID_PANEL1, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "ID_PANEL1");
    auto* content = new wxBoxSizer(wxVERTICAL);

    keyTypeLabel = new wxStaticText(panel, ID_STATICTEXT1, _("Choose the key type:"), wxDefaultPosition,
                                    wxDefaultSize, 0, "ID_STATICTEXT1");
    content->Add(keyTypeLabel, 0, wxALL, kBorder);
    keyTypeChoice = new wxChoice(panel, ID_CHOICE1, wxDefaultPosition, kKeyTypeSize, 0, nullptr, 0,
                                 wxDefaultValidator, "ID_CHOICE1");
    keyTypeChoice->Append(_("No supported generation keys"));
    keyTypeChoice->SetSelection(0);
    content->Add(keyTypeChoice, 0, wxALL, kBorder);
    SetLabelFor(*keyTypeLabel, *keyTypeChoice);

    keyLengthLabel = new wxStaticText(panel, ID_STATICTEXT2, _("Key length:"), wxDefaultPosition, wxDefaultSize, 0,
                                      "ID_STATICTEXT2");
    content->Add(keyLengthLabel, 0, wxALL, kBorder);
    keyLengthChoice = new wxChoice(panel, ID_CHOICE2, wxDefaultPosition, kKeyLengthSize, 0, nullptr, 0,
                                   wxDefaultValidator, "ID_CHOICE2");
    keyLengthChoice->Append(_("0"));
    keyLengthChoice->SetSelection(0);
    content->Add(keyLengthChoice, 0, wxALL, kBorder);
    SetLabelFor(*keyLengthLabel, *keyLengthChoice);

    explanation = new wxStaticText(panel, ID_STATICTEXT3,
                                   _("Your keys are automatically generated on the card.\n The key generation depends on "
                                     "the used card."),
                                   wxDefaultPosition, wxDefaultSize, 0, "ID_STATICTEXT3");
    const wxColour shade = wxSystemSettings::GetColour(wxSYS_COLOUR_ACTIVEBORDER);
    explanation->SetBackgroundColour(shade);
    explanation->SetForegroundColour(ReadableOn(explanation->GetForegroundColour(), shade));
    content->Add(explanation, 0, wxALL | wxEXPAND, kBorder);
    noKeyTypeNote = new wxStaticText(panel, ID_STATICTEXT4, _("This card offers no key type that it can generate itself."),
                                     wxDefaultPosition, wxDefaultSize, 0, "ID_STATICTEXT4");
    content->Add(noKeyTypeNote, 0, wxALL | wxEXPAND, kBorder);

    // The desktop's order: Cancel (in the toolkit's words), then Generate last.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    cancelButton = new wxButton(panel, ID_BUTTON1, ToolkitButtonLabel(wxID_CANCEL), wxDefaultPosition, wxDefaultSize,
                                0, wxDefaultValidator, "ID_BUTTON1");
    generateButton = new wxButton(panel, ID_BUTTON2, _("Generate"), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "ID_BUTTON2");
    buttons->Add(cancelButton, 0, wxALL, kBorder);
    buttons->Add(generateButton, 0, wxALL, kBorder);
    content->Add(buttons, 0, wxALL | wxALIGN_RIGHT, kBorder);

    panel->SetSizer(content);
    boxSizer->Add(panel, 1, wxALL | wxEXPAND, kBorder);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(boxSizer, 1, wxALL | wxEXPAND, kBorder);
    SetSizer(top);
    OfferKeyTypes(false);
    Centre(wxBOTH);

    // Enter at once cancels: generating a key needs a choice.
    cancelButton->SetDefault();
    cancelButton->SetFocus();
    SetEscapeId(ID_BUTTON1);
    AssignMnemonics(*this);

    Bind(wxEVT_BUTTON, &KeypairGenerationDlg::OnGenerate, this, ID_BUTTON2);
    Bind(wxEVT_BUTTON, &KeypairGenerationDlg::OnCancel, this, ID_BUTTON1);
    Bind(wxEVT_CHOICE, &KeypairGenerationDlg::OnKeyTypeChosen, this, ID_CHOICE1);
}

void KeypairGenerationDlg::SetMechanisms(KeyrionManagerMain* token, const std::vector<MechanismEntry>& table)
{
    manager = token;
    mechanisms = &table;

    keyKinds.clear();
    rsaLengths.clear();
    for (const MechanismEntry& entry : table) {
        if (!GeneratesOnCard(entry, CKM_RSA_PKCS_KEY_PAIR_GEN))
            continue;
        // Only the two limits are offered, not the sizes between them.
        keyKinds.push_back(KeyKind::Rsa);
        rsaLengths.push_back(entry.ulMinKeySize);
        rsaLengths.push_back(entry.ulMaxKeySize);
    }
    ecCurves.clear();
    for (const EcCurve& curve : GenerationCurves()) {
        if (TakesCurve(table, curve))
            ecCurves.push_back(curve);
    }
    if (!ecCurves.empty())
        keyKinds.push_back(KeyKind::Ec);

    // Without a key type the placeholders stay.
    if (!keyKinds.empty()) {
        keyTypeChoice->Clear();
        for (KeyKind kind : keyKinds)
            keyTypeChoice->Append(kind == KeyKind::Ec ? _("EC Keypair") : _("RSA Keypair"));
        keyTypeChoice->SetSelection(0);
        for (KeyKind kind : keyKinds) {
            keyLengthChoice->Set(ItemsOf(kind));
            keyLengthChoice->InvalidateBestSize();
            lengthListSize.IncTo(keyLengthChoice->GetBestSize());
        }
        ShowChoicesOf(keyKinds.front());
    }
    OfferKeyTypes(!keyKinds.empty());
}

wxArrayString KeypairGenerationDlg::ItemsOf(KeyKind kind) const
{
    wxArrayString items;
    if (kind == KeyKind::Ec) {
        for (const EcCurve& curve : ecCurves)
            items.push_back(curve.name);
    } else {
        for (CK_ULONG bits : rsaLengths)
            items.push_back(BitsText(bits));
    }
    return items;
}

void KeypairGenerationDlg::ShowChoicesOf(KeyKind kind)
{
    shownKind = kind;
    keyLengthChoice->Set(ItemsOf(kind));
    keyLengthChoice->SetSelection(0);
    // The caption names what the list holds; a new one names the field too and takes a free
    // mnemonic (the same one each time).
    const wxString caption = kind == KeyKind::Ec ? _("Curve:") : _("Key length:");
    if (keyLengthLabel->GetLabelText() != caption) {
        keyLengthLabel->SetLabel(caption);
        SetLabelFor(*keyLengthLabel, *keyLengthChoice);
        AssignMnemonics(*this);
    }
}

void KeypairGenerationDlg::OnKeyTypeChosen(wxCommandEvent&)
{
    const int chosen = keyTypeChoice->GetSelection();
    // Another item of the same kind keeps the length chosen.
    if (chosen == wxNOT_FOUND || size_t(chosen) >= keyKinds.size() || keyKinds[size_t(chosen)] == shownKind)
        return;
    ShowChoicesOf(keyKinds[size_t(chosen)]);
    // The second list has room for every type's items, and its caption stands below the longer
    // "Choose the key type:": the dialog keeps its size.
    panel->Layout();
}

const EcCurve* KeypairGenerationDlg::ChosenCurve() const
{
    const int chosen = keyLengthChoice->GetSelection();
    if (shownKind != KeyKind::Ec || chosen == wxNOT_FOUND || size_t(chosen) >= ecCurves.size())
        return nullptr;
    return &ecCurves[size_t(chosen)];
}

void KeypairGenerationDlg::OfferKeyTypes(bool any)
{
    // Without a key type the placeholders are all there is: nothing to choose or generate.
    for (wxWindow* control : std::initializer_list<wxWindow*>{keyTypeChoice, keyLengthChoice, generateButton})
        control->Enable(any);
    noKeyTypeNote->Show(!any);
    FitChoicesToTheirItems();
}

void KeypairGenerationDlg::FitChoicesToTheirItems()
{
    // Each list keeps its first size where its longest item fits, and grows where it does not
    // (a longer item, a longer translation); the dialog grows with it.
    // The second list is as wide as the widest item of any key type offered, so that choosing
    // another type keeps the dialog as it is.
    for (auto [list, size] : {std::pair{keyTypeChoice, kKeyTypeSize}, std::pair{keyLengthChoice, lengthListSize}}) {
        list->InvalidateBestSize();
        size.IncTo(list->GetBestSize());
        list->SetMinSize(size);
    }
    GetSizer()->SetSizeHints(this);
}

void KeypairGenerationDlg::OnGenerate(wxCommandEvent&)
{
    const EcCurve* curve = ChosenCurve();
    unsigned long bits = 0;
    if (!curve && !keyLengthChoice->GetStringSelection().ToULong(&bits, 10))
        bits = 0;

    const CK_RV rv = curve ? manager->GenerateEcKeyPair(curve->nid) : manager->GenerateKeyPair(CK_ULONG(bits));
    // The card the dialog was opened for has gone: the window shows what is there now instead.
    if (rv == KeyrionManagerMain::kShownCardGone) {
        EndModalUnlessEnded(*this, kFailed);
        return;
    }
    if (rv != CKR_OK) {
        // A curve the card does not take is named; its code alone would not say which.
        const wxString text = curve && RefusesCurve(rv)
                                  ? wxString::Format(_("This card does not generate keys on the curve %s."), curve->name)
                                  : ResultMessage(rv);
        wxMessageBox(text, _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
        EndModalUnlessEnded(*this, kFailed);
        return;
    }
    wxMessageBox(_("Keypair Generated"), _("Tavro Information:"), wxOK | wxICON_INFORMATION);
    // The new keys show once the tree is rebuilt; the login that generated them is still in force.
    manager->ClearContent();
    manager->contentLoaded = manager->LoadContent(false);
    EndModalUnlessEnded(*this, kGenerated);
}

void KeypairGenerationDlg::OnCancel(wxCommandEvent&)
{
    EndModal(kCancelled);
}

// The window's "Create keypair" button.
void ContentPage::OnCreateKeypair(wxCommandEvent&)
{
    OperationScope operation(frame);
    KeypairGenerationDlg dialog(&Manager());
    dialog.SetMechanisms(&Manager(), Manager().mechanismList);
    dialog.ShowModal();
}
