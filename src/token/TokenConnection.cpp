// Slots, readers and token information: connecting to the token in the chosen reader, and the
// window's handlers of reader and card events and of the reader choice.
#include "token/KeyrionManagerMain.h"

#include "token/ResultMessage.h"
#include "ui/Events.h"
#include "ui/MainFrame.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Slot lists may change between the two calls (a reader plugged in meanwhile): asked again a few times.
constexpr int kSlotListAttempts = 3;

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

// ---------------------------------------------------------------------------------------------
// The token object's side.

CK_RV KeyrionManagerMain::ConnectToken(int preferredIndex)
{
    if (connected)
        return CKR_OK;
    // Without a module there is nothing to call.
    if (!moduleHandle)
        return RESULT_MODULE_NOT_LOADED;
    if (preferredIndex != currentSlot)
        specificDataRead = false;

    // Finalising ends the old session and its login; nothing of it may be used from here on.
    p11.C_Finalize(nullptr);
    loggedIn = false;
    session = CK_INVALID_HANDLE;
    currentSlot = -1;
    ForgetShownToken();
    EmptyObjectTables();
    CK_RV rv = p11.C_Initialize(nullptr);
    if (rv != CKR_OK) {
        ShowResultError(rv);
        PostClearPinFields();
        return rv;
    }
    rv = ReadSlotList();
    if (rv != CKR_OK)
        return rv;
    if (slotList.empty()) {
        connected = false;
        return kNoReadersAvailable;
    }

    rv = CKR_SLOT_ID_INVALID;
    int opened = -1;
    if (preferredIndex >= 0 && size_t(preferredIndex) < slotList.size()) {
        rv = OpenSessionOn(size_t(preferredIndex));
        if (rv == CKR_OK)
            opened = preferredIndex;
    }
    for (size_t i = 0; opened < 0 && i < slotList.size(); ++i) {
        rv = OpenSessionOn(i);
        if (rv == CKR_OK)
            opened = int(i);
    }
    connected = true;
    if (opened < 0)
        return rv;
    currentSlot = opened;
    RememberShownToken();
    if (ownerFrame)
        ownerFrame->SelectReaderItem(currentSlot);
    return CKR_OK;
}

CK_RV KeyrionManagerMain::ReadSlotList()
{
    CK_RV rv = CKR_OK;
    for (int attempt = 0; attempt < kSlotListAttempts; ++attempt) {
        CK_ULONG count = 0;
        rv = p11.C_GetSlotList(CK_FALSE, nullptr, &count);
        if (rv != CKR_OK)
            break;
        if (count > kMaxSlots) {
            rv = CKR_GENERAL_ERROR;
            break;
        }
        std::vector<CK_SLOT_ID> slots(count);
        CK_ULONG filled = count;
        rv = p11.C_GetSlotList(CK_FALSE, count ? slots.data() : nullptr, &filled);
        if (rv == CKR_BUFFER_TOO_SMALL)
            continue;
        if (rv != CKR_OK)
            break;
        // Never trust a count beyond the buffer that was handed over.
        slots.resize(std::min<CK_ULONG>(filled, count));
        slotList = std::move(slots);
        return CKR_OK;
    }
    ShowResultError(rv);
    return rv;
}

CK_RV KeyrionManagerMain::OpenSessionOn(size_t index)
{
    CK_SESSION_HANDLE opened = CK_INVALID_HANDLE;
    CK_RV rv = p11.C_OpenSession(slotList[index], sessionFlags, nullptr, nullptr, &opened);
    // A write-protected token (a read-only trust store, say) is still shown, through a read-only session.
    if (rv == CKR_TOKEN_WRITE_PROTECTED)
        rv = p11.C_OpenSession(slotList[index], CKF_SERIAL_SESSION, nullptr, nullptr, &opened);
    if (rv == CKR_OK)
        session = opened;
    return rv;
}

void KeyrionManagerMain::RefreshAfterInsertion(int preferredIndex)
{
    // A card that arrives always gets a fresh connection: a session still open belongs to a card
    // that was there before, and must not serve the one the window is about to show.
    connected = false;
    ConnectToken(std::max(preferredIndex, 0));
    specificDataRead = false;
    if (currentSlot != -1 && cardPresent) {
        LoadMechanisms();
        LoadContent(false);
        return;
    }
    PostClearPinFields();
    cardPresent = false;
    if (ownerFrame)
        ownerFrame->RefreshTokenInfo();
}

void KeyrionManagerMain::LoadMechanisms()
{
    if (mechanismsLoaded || !HasCurrentSlot())
        return;
    const CK_SLOT_ID slot = slotList[size_t(currentSlot)];
    CK_ULONG count = 0;
    if (p11.C_GetMechanismList(slot, nullptr, &count) != CKR_OK || count == 0 || count > kMaxMechanisms)
        return;
    std::vector<CK_MECHANISM_TYPE> types(count);
    CK_ULONG filled = count;
    if (p11.C_GetMechanismList(slot, types.data(), &filled) != CKR_OK || filled == 0)
        return;
    types.resize(std::min<CK_ULONG>(filled, count));

    mechanismList.clear();
    for (CK_MECHANISM_TYPE type : types) {
        CK_MECHANISM_INFO info = {};
        p11.C_GetMechanismInfo(slot, type, &info);
        mechanismList.push_back({type, info.ulMinKeySize, info.ulMaxKeySize, info.flags});
    }
    mechanismsLoaded = true;
}

uint32_t VendorTokenInfo::Flags() const
{
    uint32_t flags = 0;
    std::memcpy(&flags, bytes + kFlagsOffset, sizeof flags);
    return flags;
}

CK_RV KeyrionManagerMain::ReadTokenInfo(CK_TOKEN_INFO& info)
{
    if (!HasCurrentSlot())
        return CKR_SLOT_ID_INVALID;
    const CK_SLOT_ID slot = slotList[size_t(currentSlot)];
    const CK_RV rv = p11.C_GetTokenInfo(slot, &info);
    if (rv != CKR_OK)
        return rv;

    pinLockState = (info.flags & CKF_USER_PIN_LOCKED) ? uint32_t(USER_PIN_LOCKED) : 0;
    if (KX_GetTokenInfo) {
        VendorTokenInfo vendor;
        KX_GetTokenInfo(slot, vendor.bytes);
        if (vendor.Flags() & CKF_USER_PIN_LOCKED)
            pinLockState += SIGNATURE_PIN_LOCKED;
    }

    wxString warning;
    if (pinLockState == (USER_PIN_LOCKED | SIGNATURE_PIN_LOCKED))
        warning = _("Both User and Signature PINs have been locked.");
    else if (pinLockState == SIGNATURE_PIN_LOCKED)
        warning = _("Your Signature PIN has been locked.");
    else if (pinLockState == USER_PIN_LOCKED)
        warning = _("Your User PIN has been locked.");
    if (!warning.empty())
        wxMessageBox(warning, _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
    return CKR_OK;
}

void KeyrionManagerMain::Disconnect()
{
    connected = false;
    loggedIn = false;
    cardPresent = false;
    specificDataRead = false;
    if (moduleHandle)
        p11.C_Finalize(nullptr);
    session = CK_INVALID_HANDLE;
    currentSlot = -1;
    ForgetShownToken();
    EmptyObjectTables();
}

void KeyrionManagerMain::PostClearPinFields()
{
    if (ownerFrame)
        ownerFrame->GetEventHandler()->AddPendingEvent(wxCommandEvent(EVT_CLEAR_PIN_FIELDS, 0));
}

// ---------------------------------------------------------------------------------------------
// The window's side.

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
    FitToPages();
    informationPage->Layout();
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
    const wxTreeItemId root = contentTree->GetRootItem();
    if (root.IsOk())
        contentTree->DeleteChildren(root);
    manager->ForgetTreeItems();
    manager->contentLoaded = false;
    noCardText->Show();
    informationPage->Layout();
    UpdateSpecificDataPage();
}

void MainFrame::ClearPinFields()
{
    for (wxTextCtrl* entry : {currentPinEntry, newPinEntry, confirmPinEntry, soPinEntry, unlockNewPinEntry,
                              unlockConfirmPinEntry, resetSoPinEntry, resetLabelEntry, resetNewSoPinEntry,
                              resetConfirmSoPinEntry, resetUserPinEntry, resetConfirmUserPinEntry})
        entry->Clear();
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
