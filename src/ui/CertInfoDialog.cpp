#include "ui/CertInfoDialog.h"

#include "platform/AccessibleNames.h"
#include "platform/ToolkitButtons.h"
#include "ui/CertificateFiles.h"
#include "ui/CertificateLayout.h"
#include "ui/Mnemonics.h"
#include "ui/ObjectTree.h"
#include "ui/ReadableColour.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <vector>

const wxWindowID CertInfoDialog::ID_PANEL1 = wxNewId();
const wxWindowID CertInfoDialog::ID_TREECTRL1 = wxNewId();
const wxWindowID CertInfoDialog::ID_BUTTON1 = wxNewId();
const wxWindowID CertInfoDialog::ID_BUTTON6 = wxNewId();
const wxWindowID CertInfoDialog::ID_STATICTEXT1 = wxNewId();

namespace {

constexpr int kBorder = 5;
// What the dialog's Close ends its modal loop with.
constexpr int kClosed = 4;

} // namespace

CertInfoDialog::CertInfoDialog()
    : wxDialog(nullptr, wxID_ANY, _("Certificate information dialog"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE)
{
    panel = new wxPanel(this, ID_PANEL1, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "ID_PANEL1");
    auto* box = new wxStaticBox(panel, wxID_ANY, _("Certificate Information"), wxDefaultPosition, wxDefaultSize, 0,
                                "ID_STATICBOX1");
    auto* content = new wxStaticBoxSizer(box, wxVERTICAL);

    // A warning about the certificate's validity, when there is one to give.
    validityNote = new wxStaticText(box, ID_STATICTEXT1, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                    "ID_STATICTEXT1");
    validityNote->Hide();
    content->Add(validityNote, 0, wxALL, kBorder);

    tree = new ObjectTree(box, ID_TREECTRL1, wxSize(510, 500), wxBORDER_SIMPLE, "ID_TREECTRL1");
    SetAccessibleName(*tree, box->GetLabelText());
    content->Add(tree, 0, wxALL, kBorder);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    saveButton = new wxButton(box, ID_BUTTON1, _("Save to file..."), wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "ID_BUTTON1");
    closeButton = new wxButton(box, ID_BUTTON6, ToolkitButtonLabel(wxID_CLOSE), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "ID_BUTTON6");
    buttons->Add(saveButton, 0, wxALL, kBorder);
    buttons->Add(closeButton, 0, wxALL, kBorder);
    content->Add(buttons, 0, wxALL | wxALIGN_RIGHT, kBorder);

    auto* panelSizer = new wxBoxSizer(wxVERTICAL);
    panelSizer->Add(content, 1, wxALL | wxEXPAND, kBorder);
    panel->SetSizer(panelSizer);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(panel, 1, wxEXPAND);
    SetSizer(top);
    SetClientSize(550, 600);
    Layout();
    Centre(wxBOTH);

    closeButton->SetDefault();
    closeButton->SetFocus();
    SetEscapeId(ID_BUTTON6);
    AssignMnemonics(*this);

    Bind(wxEVT_BUTTON, &CertInfoDialog::OnSaveToFile, this, ID_BUTTON1);
    Bind(wxEVT_BUTTON, &CertInfoDialog::OnClose, this, ID_BUTTON6);
}

void CertInfoDialog::SetCertificateData(const wxString& text, const unsigned char* der, size_t length)
{
    certificateText = text;
    derBytes = der;
    derLength = length;
}

void CertInfoDialog::SetValidityNote(const wxString& note)
{
    validityNote->SetLabelText(note);
    // Against the background the note is drawn on: the dialog's, which on a dark theme is not the
    // panel's own.
    validityNote->SetForegroundColour(ReadableOn(kCertificateWarningColour, validityNote->GetBackgroundColour()));
    validityNote->Show(!note.empty());
    Layout();
}

void CertInfoDialog::SetCertificateText(const wxString& text)
{
    if (!root.IsOk())
        root = tree->Add(wxDataViewItem(), "Certificate", -1, nullptr, true);

    const std::vector<CertificateLayoutItem> layout = CertificateTextLayout(text);
    const std::vector<bool> parents = EntriesWithChildren(layout, kLayoutRoot);
    std::vector<wxDataViewItem> added;
    for (size_t i = 0; i < layout.size(); ++i) {
        const CertificateLayoutItem& item = layout[i];
        added.push_back(
            tree->Add(item.parent == kLayoutRoot ? root : added[item.parent], item.label, -1, nullptr, parents[i]));
        if (item.bold)
            tree->SetItemBold(added.back());
    }

    tree->ExpandEverything();
    tree->SelectItem(root);
}

void CertInfoDialog::OnSaveToFile(wxCommandEvent&)
{
    wxFileDialog chooser(nullptr, "Save certificate to file", wxEmptyString, wxEmptyString, CertificateFileTypes(),
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (chooser.ShowModal() != wxID_OK)
        return;
    if (WriteCertificateFile(chooser.GetPath(), chooser.GetFilterIndex(), derBytes, derLength) != WriteResult::Ok) {
        wxMessageBox(_("General Error"), _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
        return;
    }
    wxMessageBox(_("Certificate correctly saved"), _("Tavro Manager"), wxOK | wxICON_INFORMATION);
}

void CertInfoDialog::OnClose(wxCommandEvent&)
{
    EndModal(kClosed);
}

void ShowCertificateDialog(const wxString& text, const unsigned char* der, size_t length, const wxString& validityNote)
{
    CertInfoDialog dialog;
    dialog.SetValidityNote(validityNote);
    dialog.SetCertificateData(text, der, length);
    dialog.SetCertificateText(text);
    dialog.ShowModal();
}
