// What the user can do at any moment: the page-change rules and the enabling of the buttons.
#include "ui/MainFrame.h"

#include "token/KeyrionManagerMain.h"
#include "ui/TreeClientData.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/notebook.h>
#include "ui/ObjectTree.h"

void MainFrame::OnPageChanged(wxBookCtrlEvent& event)
{
    if (!manager->cardPresent)
        return;
    const int page = event.GetSelection();
    if (page < 0)
        return;
    const wxString title = notebook->GetPageText(size_t(page));

    if (title == _("Content") && !manager->contentLoaded) {
        OperationScope operation(*this);
        manager->LoadContent(false);
        UpdateContentButtons(kNoObject, false);
    }

    if (title == _("Information"))
        aboutButton->SetDefault();
    else
        SetDefaultItem(readerChoice);
    if (title == _("Change Password"))
        changeButton->SetDefault();
    if (title == _("Unlock Password"))
        unlockButton->SetDefault();
    if (title == _("Reset Token"))
        resetButton->SetDefault();
    if (title == SpecificDataTitle()) {
        OperationScope operation(*this);
        LoadSpecificData(manager->ReadSpecificData());
    }
}

void MainFrame::UpdateContentButtons(int kind, bool readOnly, bool withPrivateKey, bool keySigns)
{
    // Each control is set once: a picture button that goes off and on again is laid out and
    // drawn again for nothing.
    bool viewCertificate = false, editLabel = false, save = false, createKeypair = false, import = false,
         remove = false, showPrivate = false, request = false;
    if (manager && manager->cardPresent) {
        // Before the login no private key is listed: a certificate's or public key's may be on the card.
        if (manager->CanSign() && keySigns)
            request = manager->loggedIn ? withPrivateKey : kind == KIND_CERTIFICATE || kind == KIND_PUBLIC_KEY;
        viewCertificate = true;
        if (!manager->loggedIn) {
            showPrivate = true;
        } else {
            createKeypair = true;
            import = true;
            editLabel = kind == KIND_CERTIFICATE && !readOnly;
            remove = kind != KIND_NONE && kind != KIND_THIRD_PARTY_FOLDER && !readOnly;
        }
        if (kind == KIND_CERTIFICATE)
            save = true;
    }
    const bool present = manager && manager->cardPresent;
    changeButton->Enable(present);
    unlockButton->Enable(present);
    resetButton->Enable(present);
    viewCertificateButton->Enable(viewCertificate);
    editLabelButton->Enable(editLabel);
    saveObjectButton->Enable(save);
    createKeypairButton->Enable(createKeypair);
    importCertificateButton->Enable(import);
    deleteObjectButton->Enable(remove);
    showPrivateButton->Enable(showPrivate);
    certificateRequestButton->Enable(request);
}

void MainFrame::ContentStateChanged()
{
    UpdateContentButtons(kNoObject, false);
}

void MainFrame::OnTreeSelChanged(wxDataViewEvent&)
{
    const wxDataViewItem item = contentTree->GetSelection();
    const TreeClientData* data = ItemData(item);
    if (!data) {
        UpdateContentButtons(kNoObject, false);
        return;
    }
    UpdateContentButtons(data->kind, !data->modifiable, PrivateKeyItemFor(item).IsOk(), KeySignsRequests(item));
}
