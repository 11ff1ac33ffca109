/*
 * Runs the import dialog from a path to one result message. OnOpen fills the path field from a
 * file chooser, and OnImport takes the path from that field, gets a password through AskPassword,
 * passes both to the manager and turns the result code into text. The field is the source of
 * truth: AskPassword reads it too, and selectedPath is set from it just before the import. Failed
 * checks return early and leave the dialog open, while most import results end it.
 */
#include "ui/ImportCertDlg.h"

#include "platform/AccessibleNames.h"
#include "platform/ToolkitButtons.h"
#include "token/ImportFile.h"
#include "token/KeyrionManagerMain.h"
#include "ui/BoxConversation.h"
#include "ui/ContentPage.h"
#include "ui/FileChooser.h"
#include "ui/MainFrame.h"
#include "ui/Mnemonics.h"
#include "ui/ModalBoxWatch.h"
#include "ui/OperationScope.h"
#include "ui/PinPrompt.h"

#include <wx/button.h>
#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// wxNewId hands out ids at start-up; the constructor's Bind calls and SetEscapeId pick the buttons
// by them.
const wxWindowID ImportCertDlg::ID_PANEL1 = wxNewId();
const wxWindowID ImportCertDlg::ID_STATICTEXT1 = wxNewId();
const wxWindowID ImportCertDlg::ID_TEXTCTRL1 = wxNewId();
const wxWindowID ImportCertDlg::ID_BUTTON1 = wxNewId();
const wxWindowID ImportCertDlg::ID_BUTTON4 = wxNewId();
const wxWindowID ImportCertDlg::ID_BUTTON3 = wxNewId();

namespace {

constexpr int kBorder = 5;
// What the dialog's modal loop ends with: closed after an import, or cancelled.
constexpr int kClosed = 4;
// Also used when the card disappears during an import, not just for the Cancel button.
constexpr int kCancelled = 16;

} // namespace

void ShowImportMessage(const wxString& text)
{
    BoxConversation().Tell(ImportMessage(text));
}

// Opens and TooCostly count as passed. Other results give false, and just the unreadable file is
// reported here; the wording for a wrong password is left to the caller.
bool CheckPassword(const wxString& path, const wxString& password)
{
    const PasswordCheck check = CheckFilePasswordAt(path, password);
    if (check == PasswordCheck::NotCertificateFile)
        ShowImportMessage(_("Impossible to load certificate file from disk"));
    // A file refused for its iteration counts goes on untested: the import reports the refusal.
    return check == PasswordCheck::Opens || check == PasswordCheck::TooCostly;
}

ImportCertDlg::ImportCertDlg(wxWindow* parent, KeyrionManagerMain* manager)
    : wxDialog(parent, wxID_ANY, _("Import certificate"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      manager(manager)
{
    panel = new wxPanel(this, ID_PANEL1, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "ID_PANEL1");
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* pathCaption = new wxStaticText(panel, ID_STATICTEXT1, _("Select the certificate you want to import."),
                                         wxDefaultPosition, wxDefaultSize, 0, "ID_STATICTEXT1");
    column->Add(pathCaption, 0, wxALL, kBorder);

    auto* pathRow = new wxBoxSizer(wxHORIZONTAL);
    pathField = new wxTextCtrl(panel, ID_TEXTCTRL1, wxEmptyString, wxDefaultPosition, wxSize(220, 25), 0,
                               wxDefaultValidator, "ID_TEXTCTRL1");
    // Ties the caption to the field for assistive tools, which would otherwise find a text field
    // without a name.
    SetLabelFor(*pathCaption, *pathField);
    openButton = new wxButton(panel, ID_BUTTON1, _("Open"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              "ID_BUTTON1");
    pathRow->Add(pathField, 1, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    pathRow->Add(openButton, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    column->Add(pathRow, 0, wxALL | wxEXPAND, kBorder);

    // The desktop's order: Cancel (in the toolkit's words), then Import last.
    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    cancelButton = new wxButton(panel, ID_BUTTON3, ToolkitButtonLabel(wxID_CANCEL), wxDefaultPosition, wxDefaultSize,
                                0, wxDefaultValidator, "ID_BUTTON3");
    importButton = new wxButton(panel, ID_BUTTON4, _("Import"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "ID_BUTTON4");
    buttonRow->Add(cancelButton, 0, wxALL, kBorder);
    buttonRow->Add(importButton, 0, wxALL, kBorder);
    column->Add(buttonRow, 0, wxALL | wxALIGN_RIGHT, kBorder);
    // The path field has the cursor; Enter in it imports.
    importButton->SetDefault();
    pathField->SetFocus();
    // The Cancel button has its own id instead of wxID_CANCEL, which wxWidgets looks for by
    // default. Without this call Escape and the window's close box would not reach OnCancel.
    SetEscapeId(ID_BUTTON3);
    AssignMnemonics(*this);

    panel->SetSizer(column);
    auto* frame = new wxBoxSizer(wxVERTICAL);
    frame->Add(panel, 1, wxEXPAND);
    SetSizerAndFit(frame);

    // Button clicks are command events and climb from the button through the panel to the dialog,
    // so they can be bound here by id.
    Bind(wxEVT_BUTTON, &ImportCertDlg::OnOpen, this, ID_BUTTON1);
    Bind(wxEVT_BUTTON, &ImportCertDlg::OnImport, this, ID_BUTTON4);
    Bind(wxEVT_BUTTON, &ImportCertDlg::OnCancel, this, ID_BUTTON3);
}

wxString ImportFileTypes()
{
    // The desktop's file chooser matches patterns case by case.
    const wxString extensions = "*.pfx;*.p12;*.cer;*.crt;*.der;*.pem";
    // The string alternates descriptions and patterns, parted by bars. The first entry shows the
    // lower-case list but matches both cases: "a.pfx" and "A.PFX" fit, "a.Pfx" needs the last
    // entry, "*". The middle part carries its patterns inside the translated text, so a
    // translation must keep the bars and their order.
    return wxString::Format("%s (%s)|%s;%s|", _("Certificate and key files"), extensions, extensions,
                            extensions.Upper()) +
           _("PFX files (*.pfx)|*.pfx|P12 files (*.p12)|*.p12|CER files (*.cer)|*.cer|CRT files "
             "(*.crt)|*.crt|PEM files (*.pem)|*.pem") +
           wxString::Format("|%s (*)|*", _("All files"));
}

void ImportCertDlg::OnOpen(wxCommandEvent&)
{
    // The field's present text is passed on, so the chooser can open where the typed path points.
    const std::optional<wxString> path =
        ChooseFileToOpen(FileKind::Import, _("Choose a certificate"), ImportFileTypes(), pathField->GetValue());
    if (!path)
        return;
    const wxString chosen = *path;
    // ChooseFileToOpen does not ask the dialog to insist on an existing file, so a name typed
    // there may lead nowhere.
    if (chosen.empty() || !wxFileExists(chosen)) {
        wxMessageBox(_("The selected file does not exist."), _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
        return;
    }
    selectedPath = chosen;
    pathField->SetValue(chosen);
}

void ImportCertDlg::OnImport(wxCommandEvent&)
{
    const wxString path = pathField->GetValue();
    // wxFileExists is false for a folder, so a path to a folder is turned away here as well.
    if (path.empty() || !wxFileExists(path)) {
        ShowImportMessage(_("Please insert a valid path"));
        return;
    }
    // The file just tested is the file imported.
    selectedPath = path;
    // A cancelled prompt (2) returns in silence and a wrong password (1) with a message; both
    // leave the dialog open for another try.
    const int password = AskPassword();
    if (password == 2)
        return;
    if (password == 1) {
        ShowImportMessage(_("Password invalid. Please insert a valid password."));
        return;
    }

    // Stays true for results where the dialog has nothing more to do. An unsupported file or a
    // general error clears it, so that the user can pick another file.
    bool close = true;
    wxString message;
    // Besides the result code, the manager leaves details in importCreatedObjects, importSkipped
    // and importKeyName, which are read below. A failed import may still have created objects,
    // hence the separate test for reloading.
    const int result = manager->ImportCertificateFile(selectedPath, acceptedPassword.Get());
    // What the token holds now is read again, so that a second attempt sees what the first created.
    if (result == KeyrionManagerMain::ImportOk || manager->importCreatedObjects) {
        manager->ClearContent();
        manager->LoadContent(false);
    }
    switch (result) {
    case KeyrionManagerMain::ImportOk:
        message = _("Certificate correctly imported") + SkippedObjectsNote(manager->importSkipped);
        break;
    case KeyrionManagerMain::ImportCompleted:
        message = _("The missing CA certificates were imported.") + SkippedObjectsNote(manager->importSkipped);
        break;
    case KeyrionManagerMain::ImportExists:
        message = _("Certificate already exists");
        break;
    case KeyrionManagerMain::ImportPrivateKeyError:
        message = _("Error creating private key");
        break;
    case KeyrionManagerMain::ImportCurveRefused:
        message = wxString::Format(_("The card does not accept keys on the curve %s. Nothing was imported."),
                                   manager->importKeyName);
        break;
    case KeyrionManagerMain::ImportUnsupported:
        // With no key name to put in the sentence, the general message is used.
        if (manager->importKeyName.empty()) {
            message = _("Import error");
        } else {
            message = wxString::Format(_("The file's key (%s) cannot be imported: only RSA keys and elliptic-curve "
                                         "keys on a named curve can."),
                                       manager->importKeyName);
        }
        close = false;
        break;
    // Leaves before the common ending, so no message box is shown.
    case KeyrionManagerMain::ImportCardGone:
        // The card the dialog was opened for has gone; the window then shows what is there now.
        EndModalUnlessEnded(*this, kCancelled);
        return;
    default:
        message = _("Import error");
        close = false;
        break;
    }
    ShowImportMessage(message);
    // The message comes first and the dialog may have ended by then; wxWidgets objects to EndModal
    // on a dialog that is no longer modal.
    if (close)
        EndModalUnlessEnded(*this, kClosed);
}

void ImportCertDlg::OnCancel(wxCommandEvent&)
{
    EndModal(kCancelled);
}

// Works in the order extension, prompt, test, store, and reads the path from the field, not from
// selectedPath.
int ImportCertDlg::AskPassword()
{
    // Only the extension decides whether the file is protected by a password.
    const wxString extension = pathField->GetValue().Right(3);
    // Compares the last three characters without regard to case: "Cert.P12" gives "P12" and leads
    // to the prompt, "cert.pem" gives "pem" and returns 0 at once.
    if (!extension.IsSameAs(_("p12"), false) && !extension.IsSameAs(_("pfx"), false))
        return 0;
    std::optional<SecretText> typed =
        AskSecret(this,
                  _("To ensure confidentiality, files are protected \nby a password. \nInsert and check here the "
                    "password of the certificate\nyou've selected."),
                  "Enter Password");
    if (!typed)
        return 2;
    if (!CheckPassword(pathField->GetValue(), typed->Get()))
        return 1;
    // Stored after the test has passed, so a wrong password does not replace one accepted earlier.
    acceptedPassword = std::move(*typed);
    return 0;
}

// The window's "Import certificate" button.
void ContentPage::OnImportCertificate(wxCommandEvent&)
{
    // Declared before the dialog and so destroyed after it: the scope covers the dialog's whole
    // life.
    OperationScope operation(frame);
    ImportCertDlg dialog(&frame, &Manager());
    // The modal result is not needed, since OnImport has already reloaded the token's content
    // where something changed.
    dialog.ShowModal();
}
