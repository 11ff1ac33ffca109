// The Information page and the reader list: the token's information shown, the reader choice, and
// the window's handlers of reader and card events.
#include "ui/MainFrame.h"

#include "token/KeyrionManagerMain.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include "ui/ObjectTree.h"
#include <wx/utils.h>

#include <iterator>

namespace {

wxString DecodeUtf8(const unsigned char* bytes, size_t length)
{
    return wxString::FromUTF8(reinterpret_cast<const char*>(bytes), length);
}

wxString DecodeLatin1(const unsigned char* bytes, size_t length)
{
    return wxString(reinterpret_cast<const char*>(bytes), wxConvISO8859_1, length);
}

const wxString kNoValue = "--";

} // namespace

void MainFrame::RefreshTokenInfo()
{
    UpdateContentButtons(kNoObject, false);
    if (!manager->cardPresent) {
        ShowNoToken();
        UpdateContentButtons(kNoObject, false);
        return;
    }
    noCardText->Hide();
    if (!manager->LoadModule()) {
        wxMessageBox("P11 module not found. Please specify its path in the PATH system variable",
                     _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
        ShowNoTokenPresent();
        return;
    }
    OfferSignaturePinKind();
    CK_TOKEN_INFO info = {};
    if (manager->ReadTokenInfo(info) != CKR_OK) {
        ShowNoTokenPresent();
        return;
    }
    changePasswordPage->Enable(manager->pinLockState != (USER_PIN_LOCKED | SIGNATURE_PIN_LOCKED));

    const wxString label = DecodeUtf8(info.label, sizeof(info.label));
    labelValue->SetLabelText(label);
    specificDataBox->GetStaticBox()->SetLabelText(wxString(label).Trim(true));
    modelValue->SetLabelText(DecodeUtf8(info.model, sizeof(info.model)));
    appletValue->SetLabelText(wxString::Format("%d.%d", int(info.firmwareVersion.major),
                                               int(info.firmwareVersion.minor)));
    manufacturerValue->SetLabelText(DecodeUtf8(info.manufacturerID, sizeof(info.manufacturerID)));
    serialValue->SetLabelText(DecodeLatin1(info.serialNumber, sizeof(info.serialNumber)));
    freeMemoryValue->SetLabelText(wxString::Format("%lu KB", static_cast<unsigned long>(info.ulFreePublicMemory)));
    // Up to 32 characters each: the window grows where they need more room than it has.
    FitWhenPagesChanged();
    informationPage->FitInside();
    UpdateSpecificDataPage();
    UpdateContentButtons(kNoObject, false);
}

void MainFrame::ShowNoTokenPresent()
{
    // No token shown means no token to act on: every button that would reach one goes off too.
    manager->cardPresent = false;
    ShowNoToken();
    UpdateContentButtons(kNoObject, false);
}

void MainFrame::ShowNoToken()
{
    for (wxStaticText* value : {labelValue, modelValue, appletValue, manufacturerValue, serialValue, freeMemoryValue})
        value->SetLabelText(kNoValue);
    for (wxWindow* button : {static_cast<wxWindow*>(createKeypairButton), static_cast<wxWindow*>(importCertificateButton),
                             static_cast<wxWindow*>(saveObjectButton), static_cast<wxWindow*>(deleteObjectButton),
                             static_cast<wxWindow*>(unlockButton), static_cast<wxWindow*>(resetButton),
                             static_cast<wxWindow*>(viewCertificateButton)})
        button->Disable();
    contentTree->Clear();
    ForgetTreeItems();
    manager->contentLoaded = false;
    noCardText->Show();
    informationPage->FitInside();
    UpdateSpecificDataPage();
}

void MainFrame::ClearPinFields()
{
    for (wxTextCtrl* entry : {currentPinEntry, newPinEntry, confirmPinEntry, soPinEntry, unlockNewPinEntry,
                              unlockConfirmPinEntry, resetSoPinEntry, resetLabelEntry, resetNewSoPinEntry,
                              resetConfirmSoPinEntry, resetUserPinEntry, resetConfirmUserPinEntry})
        entry->Clear();
}

void MainFrame::TokenInfoChanged()
{
    RefreshTokenInfo();
}

void MainFrame::OnClearPinFields(wxCommandEvent&)
{
    ClearPinFields();
}

int MainFrame::ReaderPosition(const wxString& readerName) const
{
    const auto found = readerStates.find(readerName);
    if (found == readerStates.end())
        return -1;
    return int(std::distance(readerStates.begin(), found));
}

bool MainFrame::ReaderHoldsCard(const wxString& readerName) const
{
    const auto found = readerStates.find(readerName);
    return found != readerStates.end() && found->second;
}

void MainFrame::SelectReaderItem(int index)
{
    // The module lists one slot per reader in the readers' name order: the slot just connected
    // belongs to the reader at the same position, which becomes the chosen one.
    if (index < 0 || size_t(index) >= readerStates.size())
        return;
    chosenReader = std::next(readerStates.begin(), index)->first;
    ShowChosenReader();
}

void MainFrame::SlotConnected(int index)
{
    SelectReaderItem(index);
}

void MainFrame::ShowChosenReader()
{
    const int item = chosenReader.empty() ? wxNOT_FOUND : readerChoice->FindString(chosenReader, true);
    if (item != wxNOT_FOUND)
        readerChoice->SetSelection(item);
}

void MainFrame::OnCardInserted(wxCommandEvent& event)
{
    if (DeferWhileBusy(event))
        return;
    OperationScope operation(*this);
    wxBusyCursor busy;
    const wxString readerName = event.GetString();
    readerStates[readerName] = true;
    if (!chosenReader.empty() && chosenReader != readerName)
        return;
    manager->cardPresent = true;
    // The connection prefers the reader the card arrived in: the chosen one, or, with no reader
    // chosen, the one the user has just put a card into.
    manager->RefreshAfterInsertion(ReaderPosition(readerName));
    awaitingFirstCard = false;
    RefreshTokenInfo();
    UpdateContentButtons(kNoObject, false);
}

void MainFrame::OnCardRemoved(wxCommandEvent& event)
{
    if (DeferWhileBusy(event))
        return;
    OperationScope operation(*this);
    wxBusyCursor busy;
    const wxString readerName = event.GetString();
    readerStates[readerName] = false;
    if (readerName != chosenReader)
        return;
    // The reader stays chosen, so that the card put back into it reconnects here.
    manager->Disconnect();
    RefreshTokenInfo();
    ClearPinFields();
}

void MainFrame::OnReaderAdded(wxCommandEvent& event)
{
    if (DeferWhileBusy(event))
        return;
    OperationScope operation(*this);
    wxBusyCursor busy;
    readerStates[event.GetString()] = event.GetExtraLong() != 0;
    RebuildReaderChoice();
}

void MainFrame::OnReaderRemoved(wxCommandEvent& event)
{
    if (DeferWhileBusy(event))
        return;
    OperationScope operation(*this);
    wxBusyCursor busy;
    const wxString readerName = event.GetString();
    readerStates.erase(readerName);
    readerWasRemoved = true;
    // The card the window showed went with its reader.
    if (readerName == chosenReader) {
        manager->Disconnect();
        ClearPinFields();
    }
    RebuildReaderChoice();
}

void MainFrame::RebuildReaderChoice()
{
    const size_t count = readerStates.size();
    // With a single reader left, that reader is the chosen one.
    if (count == 1 && !chosenReader.empty())
        chosenReader = readerStates.begin()->first;
    else if (!readerStates.count(chosenReader))
        chosenReader.clear();
    if (count == 0) {
        readerChoice->Clear();
        readerChoice->Append(_("No Readers"));
        readerChoice->SetSelection(0);
        manager->Disconnect();
        RefreshTokenInfo();
        return;
    }

    readerChoice->Clear();
    for (const auto& [name, present] : readerStates)
        readerChoice->Append(name);
    ShowChosenReader();

    if (!awaitingFirstCard && readerWasRemoved)
        ReconnectChosenReader();
}

void MainFrame::ReconnectChosenReader()
{
    // Slot positions follow the reader list, which has changed: the connection is made anew, and
    // only to a card that is in the chosen reader.
    manager->Disconnect();
    if (ReaderHoldsCard(chosenReader)) {
        manager->cardPresent = true;
        manager->RefreshAfterInsertion(ReaderPosition(chosenReader));
    }
    RefreshTokenInfo();
}

void MainFrame::OnReaderSelected(wxCommandEvent&)
{
    OperationScope operation(*this);
    wxBusyCursor busy;
    const int selection = readerChoice->GetSelection();
    if (selection < 0)
        return;
    const wxString chosen = readerChoice->GetString(unsigned(selection));
    // "No Readers" is not a reader; the reader already chosen needs nothing.
    if (!readerStates.count(chosen) || chosen == chosenReader)
        return;

    const wxString previous = chosenReader;
    const bool previousHadToken = manager->cardPresent;
    // Whatever happens next, the card of the previous reader is no longer the window's.
    manager->Disconnect();
    chosenReader = chosen;
    if (!ReaderHoldsCard(chosen)) {
        ClearPinFields();
        RefreshTokenInfo();
        return;
    }

    CK_RV rv = manager->ConnectToken(ReaderPosition(chosen));
    if (rv != CKR_OK && previousHadToken && ReaderHoldsCard(previous)) {
        // Back to the card the window showed before.
        manager->connected = false;
        rv = manager->ConnectToken(ReaderPosition(previous));
    }
    if (rv != CKR_OK || !manager->HasCurrentSlot()) {
        ShowChosenReader();
        ClearPinFields();
        RefreshTokenInfo();
        return;
    }
    manager->cardPresent = true;
    RefreshTokenInfo();
    manager->LoadMechanisms();
    manager->ClearContent();
    manager->LoadContent(false);
}
