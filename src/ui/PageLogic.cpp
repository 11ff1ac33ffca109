// What the user can do at any moment, across the pages: the token's information shown or the
// no-token state, the page-change rules, the enabling of the buttons and the PIN fields emptied.
#include "ui/MainFrame.h"

#include "token/KeyrionManagerMain.h"
#include "ui/ChangePasswordPage.h"
#include "ui/ContentPage.h"
#include "ui/InformationPage.h"
#include "ui/ObjectTree.h"
#include "ui/OperationScope.h"
#include "ui/ResetTokenPage.h"
#include "ui/SpecificDataPage.h"
#include "ui/UnlockPasswordPage.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>

void MainFrame::RefreshTokenInfo()
{
    UpdateContentButtons(ContentPage::kNoObject, false);
    if (!manager->cardPresent) {
        ShowNoToken();
        UpdateContentButtons(ContentPage::kNoObject, false);
        return;
    }
    information->ShowNoCardNotice(false);
    if (!manager->LoadModule()) {
        wxMessageBox("P11 module not found. Please specify its path in the PATH system variable",
                     _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
        ShowNoTokenPresent();
        return;
    }
    changePassword->OfferSignaturePinKind();
    CK_TOKEN_INFO info = {};
    if (manager->ReadTokenInfo(info) != CKR_OK) {
        ShowNoTokenPresent();
        return;
    }
    changePassword->Enable(manager->pinLockState != (USER_PIN_LOCKED | SIGNATURE_PIN_LOCKED));
    BuildKeptPages();

    information->ShowValues(info);
    specificData->ShowTokenLabel(wxString::FromUTF8(reinterpret_cast<const char*>(info.label), sizeof(info.label)));
    // Up to 32 characters each: the window grows where they need more room than it has.
    FitWhenPagesChanged();
    information->FitInside();
    UpdateSpecificDataPage();
    UpdateContentButtons(ContentPage::kNoObject, false);
}

void MainFrame::ShowNoTokenPresent()
{
    // No token shown means no token to act on: every button that would reach one goes off too.
    manager->cardPresent = false;
    ShowNoToken();
    UpdateContentButtons(ContentPage::kNoObject, false);
}

void MainFrame::ShowNoToken()
{
    information->ShowNoValues();
    content->DisableButtons();
    unlockPassword->UnlockButton()->Disable();
    if (resetToken)
        resetToken->ResetButton()->Disable();
    content->ForgetContent();
    manager->contentLoaded = false;
    information->ShowNoCardNotice(true);
    information->FitInside();
    UpdateSpecificDataPage();
}

void MainFrame::UpdateSpecificDataPage()
{
    // Built before any token shows (RefreshTokenInfo): not built, it is not in the notebook.
    if (!specificData)
        return;
    const bool wanted = manager->cardPresent && manager->HasSpecificDataObject();
    const int index = notebook->FindPage(specificData);
    if (wanted && index == wxNOT_FOUND) {
        specificData->EmptyFields();
        PutPageBack(specificData, SpecificDataPage::Title());
    } else if (!wanted && index != wxNOT_FOUND) {
        ShelvePage(size_t(index));
        specificData->EmptyFields();
    } else if (wanted && !manager->specificDataRead) {
        // A new connection: what the page shows belongs to the token shown before.
        specificData->EmptyFields();
    }
}

void MainFrame::ClearPinFields()
{
    changePassword->ClearFields();
    unlockPassword->ClearFields();
    if (resetToken)
        resetToken->ClearFields();
}

void MainFrame::TokenInfoChanged()
{
    RefreshTokenInfo();
}

void MainFrame::SlotConnected(int index)
{
    information->SelectReaderItem(index);
}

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
        UpdateContentButtons(ContentPage::kNoObject, false);
    }

    if (title == _("Information"))
        information->AboutButton()->SetDefault();
    else
        SetDefaultItem(information->ReaderChoice());
    if (title == _("Change Password"))
        changePassword->ChangeButton()->SetDefault();
    if (title == _("Unlock Password"))
        unlockPassword->UnlockButton()->SetDefault();
    if (title == _("Reset Token"))
        resetToken->ResetButton()->SetDefault();
    if (title == SpecificDataPage::Title()) {
        OperationScope operation(*this);
        specificData->Load(manager->ReadSpecificData());
    }
}

void MainFrame::UpdateContentButtons(int kind, bool readOnly, bool withPrivateKey, bool keySigns)
{
    const bool present = manager && manager->cardPresent;
    changePassword->ChangeButton()->Enable(present);
    unlockPassword->UnlockButton()->Enable(present);
    if (resetToken)
        resetToken->ResetButton()->Enable(present);
    content->UpdateButtons(kind, readOnly, withPrivateKey, keySigns);
}

void MainFrame::ContentStateChanged()
{
    UpdateContentButtons(ContentPage::kNoObject, false);
}

void MainFrame::ContentRead(const std::vector<ContentItem>& plan)
{
    content->ShowContent(plan);
}

void MainFrame::ContentForgotten()
{
    content->ForgetContent();
}

void MainFrame::TokenReinitialised()
{
    content->EmptyTree();
}
