// The Content page's editing: renaming a certificate in place in the content tree, and deleting
// objects, key pairs and the keys that belong to a certificate.
#include "ui/MainFrame.h"

#include "token/KeyrionManagerMain.h"
#include "ui/ObjectTree.h"
#include "ui/TreeClientData.h"

#include <wx/bmpbuttn.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <vector>

TreeClientData* MainFrame::ItemData(const wxDataViewItem& item) const
{
    return item.IsOk() ? dynamic_cast<TreeClientData*>(contentTree->GetItemData(item)) : nullptr;
}

void MainFrame::RenameIfAllowed(const wxDataViewItem& item)
{
    const TreeClientData* data = ItemData(item);
    if (manager->loggedIn && data && data->modifiable && CertificateShownBy(item))
        contentTree->StartRenaming(item);
}

void MainFrame::OnEditLabel(wxCommandEvent&)
{
    RenameIfAllowed(contentTree->GetSelection());
}

void MainFrame::OnTreeKeyDown(wxKeyEvent& event)
{
    // Delete does what the delete button does, where the button is available.
    if (event.GetKeyCode() == WXK_DELETE && !contentTree->Renaming() && deleteObjectButton->IsEnabled()) {
        wxCommandEvent press(wxEVT_BUTTON, ID_BUTTON6);
        OnDeleteObject(press);
        return;
    }
    // The tree has no key of its own for renaming: F2 starts it, on a certificate.
    if (event.GetKeyCode() == WXK_F2 && !contentTree->Renaming()) {
        RenameIfAllowed(contentTree->GetSelection());
        return;
    }
    event.Skip();
}

void MainFrame::OnEndLabelEdit(wxDataViewEvent& event)
{
    OperationScope operation(*this);
    const wxDataViewItem item = event.GetItem();
    const CertificateEntry* certificate = CertificateShownBy(item);
    if (event.IsEditCancelled())
        return;
    wxDataViewIconText typed;
    typed << event.GetValue();
    const wxString label = typed.GetText();
    if (!manager->loggedIn || label.empty() || !certificate) {
        event.Veto();
        return;
    }
    // The tree shows what the token holds: the label as it was written, or the old one.
    event.Veto();
    if (label == contentTree->GetItemText(item))
        return;
    wxString written;
    if (!manager->SetCertificateLabel(*certificate, label, written))
        return;
    contentTree->SetText(item, written);
}

void MainFrame::OnDeleteObject(wxCommandEvent&)
{
    OperationScope operation(*this);
    const wxDataViewItem item = contentTree->GetSelection();
    const TreeClientData* data = ItemData(item);
    if (!data)
        return;
    if (!data->modifiable) {
        wxMessageBox(_("Impossible to perform the action. The object is readonly"), "Tavro Manager",
                     wxOK | wxICON_ERROR);
        return;
    }
    if (data->CarriesObject() && !manager->DestroySelectedObject(data->handle))
        return;
    if (data->kind == KIND_KEY_PAIR_FOLDER)
        DestroyKeyPair(item);
    if (data->kind == KIND_CERTIFICATE && !contentTree->GetItemParent(item).IsOk() &&
        wxMessageBox(_("Do you want to delete the associated keypair?"), "Tavro Manager",
                     wxYES_NO | wxICON_QUESTION) == wxYES)
        DestroyAssociatedObjects(item);
    manager->ClearContent();
    manager->LoadContent(false);
}

void MainFrame::DestroyKeyPair(const wxDataViewItem& folder)
{
    std::vector<wxDataViewItem> keys = contentTree->Children(folder);
    keys.resize(std::min<size_t>(keys.size(), 2));
    for (const wxDataViewItem& key : keys) {
        if (const TreeClientData* data = ItemData(key))
            manager->DestroyObject(data->handle);
    }
}

void MainFrame::DestroyAssociatedObjects(const wxDataViewItem& certificate)
{
    // An identifier may be empty or shared with other pairs' objects: what the user saw under the
    // certificate is what goes.
    for (const wxDataViewItem& child : contentTree->Children(certificate)) {
        if (const TreeClientData* data = ItemData(child); data && data->CarriesObject())
            manager->DestroyObject(data->handle);
    }
}
