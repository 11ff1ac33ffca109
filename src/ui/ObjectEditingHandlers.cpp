// The Content page's editing: renaming a certificate in place in the content tree, and deleting
// objects, key pairs and the keys that belong to a certificate.
#include "ui/ContentPage.h"

#include "token/KeyrionManagerMain.h"
#include "ui/ObjectTree.h"
#include "ui/OperationScope.h"
#include "ui/TreeClientData.h"

#include <wx/bmpbuttn.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <vector>

TreeClientData* ContentPage::ItemData(const wxDataViewItem& item) const
{
    return item.IsOk() ? dynamic_cast<TreeClientData*>(tree->GetItemData(item)) : nullptr;
}

void ContentPage::RenameIfAllowed(const wxDataViewItem& item)
{
    const TreeClientData* data = ItemData(item);
    if (Manager().loggedIn && data && data->modifiable && CertificateShownBy(item))
        tree->StartRenaming(item);
}

void ContentPage::OnEditLabel(wxCommandEvent&)
{
    RenameIfAllowed(tree->GetSelection());
}

void ContentPage::OnTreeKeyDown(wxKeyEvent& event)
{
    // Delete does what the delete button does, where the button is available.
    if (event.GetKeyCode() == WXK_DELETE && !tree->Renaming() && deleteObjectButton->IsEnabled()) {
        wxCommandEvent press(wxEVT_BUTTON, ID_BUTTON6);
        OnDeleteObject(press);
        return;
    }
    // The tree has no key of its own for renaming: F2 starts it, on a certificate.
    if (event.GetKeyCode() == WXK_F2 && !tree->Renaming()) {
        RenameIfAllowed(tree->GetSelection());
        return;
    }
    event.Skip();
}

void ContentPage::OnEndLabelEdit(wxDataViewEvent& event)
{
    OperationScope operation(frame);
    const wxDataViewItem item = event.GetItem();
    const CertificateEntry* certificate = CertificateShownBy(item);
    if (event.IsEditCancelled())
        return;
    wxDataViewIconText typed;
    typed << event.GetValue();
    const wxString label = typed.GetText();
    if (!Manager().loggedIn || label.empty() || !certificate) {
        event.Veto();
        return;
    }
    // The tree shows what the token holds: the label as it was written, or the old one.
    event.Veto();
    if (label == tree->GetItemText(item))
        return;
    wxString written;
    if (!Manager().SetCertificateLabel(*certificate, label, written))
        return;
    tree->SetText(item, written);
}

namespace {

// The deletion boxes' caption, the same in every language.
const wxString kDeletionCaption = "Tavro Manager";

bool ConfirmedDeletion(const wxString& question)
{
    return wxMessageBox(question, kDeletionCaption, wxYES_NO | wxICON_QUESTION) == wxYES;
}

} // namespace

void ContentPage::OnDeleteObject(wxCommandEvent&)
{
    OperationScope operation(frame);
    const wxDataViewItem item = tree->GetSelection();
    const TreeClientData* data = ItemData(item);
    if (!data)
        return;
    if (!data->modifiable) {
        wxMessageBox(_("Impossible to perform the action. The object is read-only"), "Tavro Manager",
                     wxOK | wxICON_ERROR);
        return;
    }
    // Nothing goes before the user has said what goes.
    const Deletion deletion = AskWhatGoes(item, *data);
    if (deletion == Deletion::Nothing)
        return;
    if (data->CarriesObject() && !Manager().DestroySelectedObject(data->handle))
        return;
    if (data->kind == KIND_KEY_PAIR_FOLDER)
        DestroyKeyPair(item);
    if (deletion == Deletion::WithKeys)
        DestroyAssociatedObjects(item);
    Manager().ShowContentWithoutDestroyed();
}

ContentPage::Deletion ContentPage::AskWhatGoes(const wxDataViewItem& item, const TreeClientData& data) const
{
    const wxString shown = tree->GetItemText(item);
    switch (data.kind) {
    case KIND_CERTIFICATE: {
        // A third party's certificate: no key of its own.
        if (tree->Children(item).empty())
            return ConfirmedDeletion(wxString::Format(_("Do you want to delete the certificate \"%s\"?"), shown))
                       ? Deletion::Object
                       : Deletion::Nothing;
        // Keys that another certificate uses are never offered: that one keeps them.
        if (const wxDataViewItem keeper = CertificateSharingKeys(item); keeper.IsOk())
            return ConfirmedDeletion(wxString::Format(_("Do you want to delete the certificate \"%s\"?\nIts key pair "
                                                        "stays on the card: the certificate \"%s\" uses it too."),
                                                      shown, tree->GetItemText(keeper)))
                       ? Deletion::Object
                       : Deletion::Nothing;
        const wxString question = wxString::Format(_("The certificate \"%s\" will be deleted."), shown) + "\n" +
                                  _("Do you want to delete the associated keypair?");
        switch (wxMessageBox(question, kDeletionCaption, wxYES_NO | wxCANCEL | wxICON_QUESTION)) {
        case wxYES: return Deletion::WithKeys;
        case wxNO: return Deletion::Object;
        default: return Deletion::Nothing;
        }
    }
    case KIND_PRIVATE_KEY:
    case KIND_PUBLIC_KEY:
    case KIND_KEY_PAIR_FOLDER:
        return ConfirmedDeletion(wxString::Format(_("Do you want to delete \"%s\"?"), shown)) ? Deletion::Object
                                                                                              : Deletion::Nothing;
    default: return Deletion::Nothing;
    }
}

wxDataViewItem ContentPage::CertificateSharingKeys(const wxDataViewItem& certificate) const
{
    std::vector<CK_OBJECT_HANDLE> keys;
    for (const wxDataViewItem& child : tree->Children(certificate)) {
        if (const TreeClientData* data = ItemData(child); data && data->CarriesObject())
            keys.push_back(data->handle);
    }
    const auto showsOneOfTheKeys = [&](const wxDataViewItem& other) {
        const std::vector<wxDataViewItem> children = tree->Children(other);
        return std::any_of(children.begin(), children.end(), [&](const wxDataViewItem& child) {
            const TreeClientData* data = ItemData(child);
            return data && std::find(keys.begin(), keys.end(), data->handle) != keys.end();
        });
    };
    const CertificateEntry* entry = CertificateShownBy(certificate);
    for (const wxDataViewItem& other : treeItems.certificates) {
        if (!other.IsOk() || other == certificate)
            continue;
        // The tree shows the keys under it too (the same identifier), or it certifies the same
        // public key under another identifier.
        const CertificateEntry* otherEntry = CertificateShownBy(other);
        if (showsOneOfTheKeys(other) || (entry && otherEntry && CertifySameKey(entry->value, otherEntry->value)))
            return other;
    }
    return {};
}

void ContentPage::DestroyKeyPair(const wxDataViewItem& folder)
{
    std::vector<wxDataViewItem> keys = tree->Children(folder);
    keys.resize(std::min<size_t>(keys.size(), 2));
    for (const wxDataViewItem& key : keys) {
        if (const TreeClientData* data = ItemData(key))
            Manager().DestroyObject(data->handle);
    }
}

void ContentPage::DestroyAssociatedObjects(const wxDataViewItem& certificate)
{
    // An identifier may be empty or shared with other pairs' objects: what the user saw under the
    // certificate is what goes.
    for (const wxDataViewItem& child : tree->Children(certificate)) {
        if (const TreeClientData* data = ItemData(child); data && data->CarriesObject())
            Manager().DestroyObject(data->handle);
    }
}
