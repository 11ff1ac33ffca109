/*
 * Shows one certificate's fields as a tree in a modal dialog and saves its DER bytes on request.
 * The constructor builds the controls empty; SetValidityNote and SetCertificate then fill them,
 * and ShowCertificateDialog runs these steps in order before the modal loop. SetCertificate keeps
 * only the pointer and length, which OnSaveToFile reads when the user saves, long after the tree
 * was built.
 */
#include "ui/CertInfoDialog.h"

#include "platform/AccessibleNames.h"
#include "platform/ToolkitButtons.h"
#include "token/CertificateFields.h"
#include "ui/CertificateFiles.h"
#include "ui/FileChooser.h"
#include "ui/Mnemonics.h"
#include "ui/ObjectTree.h"
#include "ui/ReadableColour.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <vector>

// Taken from wxNewId when the program starts, so they are not fixed numbers. Bind and SetEscapeId
// refer to the buttons by them.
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
    // The note, the tree and the buttons are children of the static box, not of the panel, which
    // is how wxWidgets wants the controls of a wxStaticBoxSizer.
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
    // Close has an ID of its own instead of wxID_CANCEL, so the dialog has to be told which button
    // Escape presses. Escape then goes through OnClose like a click.
    SetEscapeId(ID_BUTTON6);
    AssignMnemonics(*this);

    Bind(wxEVT_BUTTON, &CertInfoDialog::OnSaveToFile, this, ID_BUTTON1);
    Bind(wxEVT_BUTTON, &CertInfoDialog::OnClose, this, ID_BUTTON6);
}

void CertInfoDialog::SetValidityNote(const wxString& note)
{
    // SetLabelText shows an ampersand in the note as it is, where SetLabel would take it for a
    // mnemonic.
    validityNote->SetLabelText(note);
    // Against the background the note is drawn on: the dialog's, which on a dark theme is not the
    // panel's own.
    validityNote->SetForegroundColour(ReadableOn(kCertificateWarningColour, validityNote->GetBackgroundColour()));
    // A hidden control takes no room in its sizer, so the layout is done again whenever the note
    // appears or goes.
    validityNote->Show(!note.empty());
    Layout();
}

void CertInfoDialog::SetCertificate(const unsigned char* der, size_t length, const wxString& certificateLabel)
{
    derBytes = der;
    derLength = length;
    label = certificateLabel;
    // A second call replaces the tree's content instead of adding to it.
    tree->Clear();
    root = tree->Add(wxDataViewItem(), _("Certificate"), -1, nullptr, true);

    const std::vector<CertificateField> fields = CertificateFields(der, length);
    const std::vector<bool> parents = EntriesWithChildren(fields, kFieldRoot);
    std::vector<wxDataViewItem> added;
    // added[i] is the tree item of fields[i], which holds because each pass adds exactly one. A
    // field's parent must therefore come before it in the list. With parents root, 0 and 1, the
    // first field goes under "Certificate", the second under added[0] and the third under
    // added[1].
    for (size_t i = 0; i < fields.size(); ++i) {
        const CertificateField& field = fields[i];
        const bool firstLevel = field.parent == kFieldRoot;
        added.push_back(tree->Add(firstLevel ? root : added[field.parent], field.label, -1, nullptr, parents[i]));
        if (firstLevel)
            tree->SetItemBold(added.back());
    }

    tree->ExpandEverything();
    tree->SelectItem(root);
}

void CertInfoDialog::OnSaveToFile(wxCommandEvent&)
{
    const auto chosen =
        ChooseFileToSave(FileKind::Certificate, "Save certificate to file", CertificateFileTypes(), label);
    if (!chosen)
        return;
    // Every failure gives the same general message here. The dialog stays open after it, so the
    // user can try another place.
    if (WriteCertificateFile(chosen->path, chosen->fileType, derBytes, derLength) != WriteResult::Ok) {
        wxMessageBox(_("General Error"), _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
        return;
    }
    TellSaved(_("Certificate correctly saved"), chosen->path);
}

void CertInfoDialog::OnClose(wxCommandEvent&)
{
    // ShowCertificateDialog ignores this result; it only ends the loop that ShowModal runs.
    EndModal(kClosed);
}

void ShowCertificateDialog(const unsigned char* der, size_t length, const wxString& validityNote,
                           const wxString& label)
{
    // The dialog lives on the stack and is destroyed on return, which suits a modal dialog:
    // ShowModal does not come back before it is closed.
    CertInfoDialog dialog;
    dialog.SetValidityNote(validityNote);
    dialog.SetCertificate(der, length, label);
    dialog.ShowModal();
}
