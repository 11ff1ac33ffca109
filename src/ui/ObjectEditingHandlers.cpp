// The Content page's editing: renaming a certificate in place in the content tree, and deleting
// objects, key pairs and the keys that belong to a certificate.
#include "ui/MainFrame.h"

#include "token/KeyrionManagerMain.h"
#include "ui/TreeClientData.h"

#include <wx/bmpbuttn.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/treectrl.h>

TreeClientData* MainFrame::ItemData(const wxTreeItemId& item) const
{
    return item.IsOk() ? dynamic_cast<TreeClientData*>(contentTree->GetItemData(item)) : nullptr;
}

void MainFrame::OnEditLabel(wxCommandEvent&)
{
    const wxTreeItemId item = contentTree->GetSelection();
    if (item.IsOk() && manager->loggedIn)
        contentTree->EditLabel(item);
}

void MainFrame::OnTreeKeyDown(wxTreeEvent& event)
{
    // Delete does what the delete button does, where the button is available.
    if (event.GetKeyCode() == WXK_DELETE && deleteObjectButton->IsEnabled()) {
        wxCommandEvent press(wxEVT_BUTTON, ID_BUTTON6);
        OnDeleteObject(press);
        return;
    }
    // The tree has no key of its own for renaming: F2 starts it, on a certificate.
    const wxTreeItemId item = contentTree->GetSelection();
    const TreeClientData* data = ItemData(item);
    if (data && data->kind == KIND_CERTIFICATE && event.GetKeyCode() == WXK_F2 && manager->loggedIn)
        contentTree->EditLabel(item);
    event.Skip();
}

void MainFrame::OnBeginLabelEdit(wxTreeEvent& event)
{
    const TreeClientData* data = ItemData(event.GetItem());
    if (!CertificateShownBy(event.GetItem()) || !data || !data->modifiable)
        event.Veto();
}

void MainFrame::OnEndLabelEdit(wxTreeEvent& event)
{
    OperationScope operation(*this);
    const wxTreeItemId item = event.GetItem();
    const CertificateEntry* certificate = CertificateShownBy(item);
    if (!manager->loggedIn || event.GetLabel().empty() || !certificate) {
        event.Veto();
        return;
    }
    if (event.IsEditCancelled() || event.GetLabel() == contentTree->GetItemText(item))
        return;
    wxString written;
    // The tree shows what the token holds: the label as it was written, or the old one.
    event.Veto();
    if (manager->SetCertificateLabel(*certificate, event.GetLabel(), written))
        contentTree->SetItemText(item, written);
}

void MainFrame::OnDeleteObject(wxCommandEvent&)
{
    OperationScope operation(*this);
    const wxTreeItemId item = contentTree->GetSelection();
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
    if (data->kind == KIND_CERTIFICATE && ItemData(contentTree->GetItemParent(item)) &&
        ItemData(contentTree->GetItemParent(item))->kind == KIND_ROOT &&
        wxMessageBox(_("Do you want to delete the associated keypair?"), "Tavro Manager",
                     wxYES_NO | wxICON_QUESTION) == wxYES)
        DestroyAssociatedObjects(item);
    manager->ClearContent();
    manager->LoadContent(false);
}

void MainFrame::DestroyKeyPair(const wxTreeItemId& folder)
{
    wxTreeItemIdValue cookie;
    const wxTreeItemId first = contentTree->GetFirstChild(folder, cookie);
    const wxTreeItemId second = first.IsOk() ? contentTree->GetNextChild(folder, cookie) : wxTreeItemId();
    for (const wxTreeItemId& key : {first, second}) {
        if (const TreeClientData* data = ItemData(key))
            manager->DestroyObject(data->handle);
    }
}

void MainFrame::DestroyAssociatedObjects(const wxTreeItemId& certificate)
{
    // An identifier may be empty or shared with other pairs' objects: what the user saw under the
    // certificate is what goes.
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = contentTree->GetFirstChild(certificate, cookie); child.IsOk();
         child = contentTree->GetNextChild(certificate, cookie)) {
        if (const TreeClientData* data = ItemData(child); data && data->CarriesObject())
            manager->DestroyObject(data->handle);
    }
}
