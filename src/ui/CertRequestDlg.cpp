/*
 * Takes a certificate request from the selected tree item to a saved file. The dialog edits the
 * subject, and its Subject method is the one way the entries leave it, both for the check on OK
 * and for the request itself. The ContentPage methods work on the tree: KeySignsRequests tells
 * whether an item has a key fit for a request, PrivateKeyItemFor finds the item of its private
 * key, and OnCreateCertificateRequest gathers the key's data, has the manager find the key, runs
 * the dialog, and creates and saves the request.
 */
#include "ui/CertRequestDlg.h"

#include "platform/AccessibleNames.h"
#include "platform/ToolkitButtons.h"
#include "token/KeyrionManagerMain.h"
#include "ui/CertificateFiles.h"
#include "ui/ContentPage.h"
#include "ui/Mnemonics.h"
#include "ui/OperationScope.h"
#include "ui/TreeClientData.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include "ui/ObjectTree.h"

const wxWindowID CertRequestDlg::ID_PANEL1 = wxNewId();
const wxWindowID CertRequestDlg::ID_STATICTEXT1 = wxNewId();
const wxWindowID CertRequestDlg::ID_TEXTCTRL1 = wxNewId();
const wxWindowID CertRequestDlg::ID_STATICTEXT2 = wxNewId();
const wxWindowID CertRequestDlg::ID_TEXTCTRL2 = wxNewId();
const wxWindowID CertRequestDlg::ID_STATICTEXT3 = wxNewId();
const wxWindowID CertRequestDlg::ID_TEXTCTRL3 = wxNewId();
const wxWindowID CertRequestDlg::ID_STATICTEXT4 = wxNewId();
const wxWindowID CertRequestDlg::ID_TEXTCTRL4 = wxNewId();
const wxWindowID CertRequestDlg::ID_STATICTEXT5 = wxNewId();
const wxWindowID CertRequestDlg::ID_TEXTCTRL5 = wxNewId();
const wxWindowID CertRequestDlg::ID_STATICTEXT6 = wxNewId();
const wxWindowID CertRequestDlg::ID_TEXTCTRL6 = wxNewId();
const wxWindowID CertRequestDlg::ID_STATICTEXT7 = wxNewId();
const wxWindowID CertRequestDlg::ID_TEXTCTRL7 = wxNewId();
const wxWindowID CertRequestDlg::ID_BUTTON1 = wxNewId();
const wxWindowID CertRequestDlg::ID_BUTTON2 = wxNewId();

namespace {

constexpr int kBorder = 5;
// Only the width is set; -1 leaves the height to the toolkit.
const wxSize kFieldSize(250, -1);

wxString Name(const char* prefix, int number)
{
    return wxString::Format("%s%d", prefix, number);
}

} // namespace

CertRequestDlg::CertRequestDlg(const RequestSubject& prefill)
    : wxDialog(nullptr, wxID_ANY, _("Certificate request"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      startName(prefill.startName)
{
    panel = new wxPanel(this, ID_PANEL1, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "ID_PANEL1");
    // Both lists follow the order of SubjectField: position i holds the IDs for the field whose
    // text is prefill.values[i]. A new subject field needs an entry in each.
    const wxWindowID captionIds[kSubjectFieldCount] = {ID_STATICTEXT1, ID_STATICTEXT2, ID_STATICTEXT3, ID_STATICTEXT4,
                                                       ID_STATICTEXT5, ID_STATICTEXT6, ID_STATICTEXT7};
    const wxWindowID fieldIds[kSubjectFieldCount] = {ID_TEXTCTRL1, ID_TEXTCTRL2, ID_TEXTCTRL3, ID_TEXTCTRL4,
                                                     ID_TEXTCTRL5, ID_TEXTCTRL6, ID_TEXTCTRL7};
    auto* grid = new wxFlexGridSizer(2, 0, 0);
    grid->AddGrowableCol(1);
    for (size_t i = 0; i < kSubjectFieldCount; ++i) {
        // Window names count from 1 and the arrays from 0: i = 0 gives "ID_STATICTEXT1" and
        // "ID_TEXTCTRL1".
        const int number = int(i) + 1;
        auto* caption = new wxStaticText(panel, captionIds[i], SubjectFieldCaption(SubjectField(i)), wxDefaultPosition,
                                         wxDefaultSize, 0, Name("ID_STATICTEXT", number));
        grid->Add(caption, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
        // Enter in a field presses OK, the default button.
        fields[i] = new wxTextCtrl(panel, fieldIds[i], prefill.values[i], wxDefaultPosition, kFieldSize, 0,
                                   wxDefaultValidator, Name("ID_TEXTCTRL", number));
        // Read back from the control and stripped just as Subject() does it, so that the two
        // compare like with like. A prefill of " Acme " is kept as "Acme"; left alone, it reads
        // "Acme" again and does not count as changed.
        shown[i] = fields[i]->GetValue().Strip(wxString::both);
        SetLabelFor(*caption, *fields[i]);
        grid->Add(fields[i], 1, wxALL | wxEXPAND | wxALIGN_CENTER_VERTICAL, kBorder);
    }

    // The desktop's order and words: Cancel, then OK last.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // The order of creation is also the Tab order: the fields, Cancel, OK.
    cancelButton = new wxButton(panel, ID_BUTTON2, ToolkitButtonLabel(wxID_CANCEL), wxDefaultPosition, wxDefaultSize,
                                0, wxDefaultValidator, "ID_BUTTON2");
    okButton = new wxButton(panel, ID_BUTTON1, ToolkitButtonLabel(wxID_OK), wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "ID_BUTTON1");
    buttons->Add(cancelButton, 0, wxALL, kBorder);
    buttons->Add(okButton, 0, wxALL, kBorder);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(grid, 1, wxALL | wxEXPAND, kBorder);
    column->Add(buttons, 0, wxALL | wxALIGN_RIGHT, kBorder);
    panel->SetSizer(column);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(panel, 1, wxEXPAND);
    SetSizerAndFit(top);
    Centre(wxBOTH);

    okButton->SetDefault();
    // Cancel has an ID of its own instead of wxID_CANCEL, so Escape must be tied to it by hand.
    SetEscapeId(ID_BUTTON2);
    AssignMnemonics(*this);
    fields[FIELD_COMMON_NAME]->SetFocus();
    Bind(wxEVT_BUTTON, &CertRequestDlg::OnOk, this, ID_BUTTON1);
    Bind(wxEVT_BUTTON, &CertRequestDlg::OnCancel, this, ID_BUTTON2);
}

RequestSubject CertRequestDlg::Subject() const
{
    RequestSubject subject;
    subject.startName = startName;
    for (size_t i = 0; i < kSubjectFieldCount; ++i) {
        subject.values[i] = fields[i]->GetValue().Strip(wxString::both);
        // Compares texts, not keystrokes: a field edited and then put back as it was is unchanged.
        subject.changed[i] = subject.values[i] != shown[i];
    }
    return subject;
}

void CertRequestDlg::OnOk(wxCommandEvent&)
{
    // One problem is told at a time, and the dialog stays open with its entries until a press on
    // OK finds none.
    if (const std::optional<SubjectProblem> problem = CheckSubject(Subject())) {
        wxMessageBox(problem->text, _("Tavro Manager - Error"), wxOK | wxICON_ERROR, this);
        fields[problem->field]->SetFocus();
        return;
    }
    EndModal(wxID_OK);
}

void CertRequestDlg::OnCancel(wxCommandEvent&)
{
    EndModal(wxID_CANCEL);
}

namespace {

// The tree item among the children of `parent` that shows a private key.
wxDataViewItem PrivateKeyChild(const ObjectTree& tree, const wxDataViewItem& parent)
{
    // The first private key found is taken. Items without data, or with data of another type, fail
    // the cast and are passed over.
    for (const wxDataViewItem& child : tree.Children(parent)) {
        const auto* data = dynamic_cast<TreeClientData*>(tree.GetItemData(child));
        if (data && data->kind == KIND_PRIVATE_KEY)
            return child;
    }
    // An invalid item stands for "none"; callers test it with IsOk or find no data for it.
    return {};
}

} // namespace

bool ContentPage::KeySignsRequests(const wxDataViewItem& item) const
{
    const TreeClientData* data = ItemData(item);
    if (!data)
        return false;
    switch (data->kind) {
    case KIND_PRIVATE_KEY: {
        const PrivateKeyEntry* key = Manager().PrivateKeyOfHandle(data->handle);
        return key && SignsRequests(*key);
    }
    case KIND_PUBLIC_KEY:
        // The index must lie within the keys read: with a publicKeyCount of 3, 0 to 2 pass, while
        // -1 and 3 give false.
        return data->modulusIndex >= 0 && size_t(data->modulusIndex) < Manager().publicKeyCount &&
               SignsRequests(Manager().publicKeys[size_t(data->modulusIndex)]);
    // A key pair by its keys, a certificate by the keys the tree shows under it, else by its own.
    case KIND_KEY_PAIR_FOLDER:
    case KIND_CERTIFICATE: {
        // The first key child, private or public, decides alone. The recursion goes one level
        // deep, as a key item is answered by one of the two cases above.
        for (const wxDataViewItem& child : tree->Children(item)) {
            const TreeClientData* childData = ItemData(child);
            if (childData && (childData->kind == KIND_PRIVATE_KEY || childData->kind == KIND_PUBLIC_KEY))
                return KeySignsRequests(child);
        }
        // Reached only when no key is shown under the item.
        const CertificateEntry* certificate = CertificateShownBy(item);
        return certificate && CertificateKeySignsRequests(certificate->value);
    }
    default: return false;
    }
}

wxDataViewItem ContentPage::PrivateKeyItemFor(const wxDataViewItem& item) const
{
    const TreeClientData* data = ItemData(item);
    if (!data)
        return {};
    switch (data->kind) {
    case KIND_PRIVATE_KEY: return item;
    case KIND_KEY_PAIR_FOLDER:
    case KIND_CERTIFICATE: return PrivateKeyChild(*tree, item);
    // A public key's private half sits beside it, in its key pair folder or under its certificate.
    case KIND_PUBLIC_KEY: {
        // An item without a valid parent has no siblings to search, so the answer is the invalid
        // item.
        const wxDataViewItem parent = tree->GetItemParent(item);
        return parent.IsOk() ? PrivateKeyChild(*tree, parent) : wxDataViewItem();
    }
    default: return {};
    }
}

// The window's "Create certificate request..." button.
void ContentPage::OnCreateCertificateRequest(wxCommandEvent&)
{
    // Held to the end of the function, so it also covers the reload of the content below.
    OperationScope operation(frame);
    const wxDataViewItem item = tree->GetSelection();
    const TreeClientData* data = ItemData(item);
    if (!data)
        return;
    // Filled with whatever the selection offers; parts it cannot give keep their initial values
    // when FindRequestKey gets the key.
    RequestKey key;
    key.id = data->id;
    if (data->kind == KIND_PUBLIC_KEY && data->modulusIndex >= 0 && size_t(data->modulusIndex) < Manager().publicKeyCount)
        key.publicValue = Manager().publicKeys[size_t(data->modulusIndex)].PublicValue();
    if (const TreeClientData* privateKey = ItemData(PrivateKeyItemFor(item)))
        key.privateKey = privateKey->handle;
    const CertificateEntry* certificate = CertificateShownBy(item);
    const RequestSubject prefill = certificate ? SubjectOfCertificate(certificate->value) : RequestSubject();
    // Replaces a value taken from a public key above.
    if (certificate)
        key.publicValue = certificate->publicValue;

    // Must be read before FindRequestKey, or a login made during the operation could not be told
    // from an earlier one.
    const bool wasLoggedIn = Manager().loggedIn;
    if (Manager().FindRequestKey(key)) {
        // Cancel ends the condition below at its first part, so no request is created, and a file
        // is offered only after CKR_OK. The subject is read after ShowModal returns, which works
        // because the dialog and its fields live until the end of this block.
        CertRequestDlg dialog(prefill);
        std::string pem;
        // A request always has a common name; its file is named after it.
        if (dialog.ShowModal() == wxID_OK && Manager().CreateCertificateRequest(key, dialog.Subject(), pem) == CKR_OK)
            SaveCertificateRequestToFile(pem, dialog.Subject()[FIELD_COMMON_NAME]);
    }
    // A login made here shows the private objects, as after "Show Private Objects".
    if (!wasLoggedIn && Manager().loggedIn) {
        // Runs even when the user cancelled or the request failed, since the login stands. It
        // comes after the last use of `data` and `certificate`, which were looked up in the old
        // content.
        Manager().ClearContent();
        Manager().contentLoaded = Manager().LoadContent(false);
    }
}
