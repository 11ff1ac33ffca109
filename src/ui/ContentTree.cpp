// The Content page's tree: the "Show Private Objects" button that logs in and shows the private keys.
#include "ui/MainFrame.h"

#include "token/KeyrionManagerMain.h"

#include <wx/bmpbuttn.h>
#include <wx/utils.h>

void MainFrame::OnShowPrivateObjects(wxCommandEvent&)
{
    OperationScope operation(*this);
    showPrivateButton->Disable();
    if (manager->loggedIn)
        return;
    if (manager->Login(nullptr, 0, CKU_USER) != CKR_OK) {
        showPrivateButton->Enable();
        return;
    }
    wxBusyCursor busy;
    manager->ClearContent();
    manager->contentLoaded = manager->LoadContent(true);
}
