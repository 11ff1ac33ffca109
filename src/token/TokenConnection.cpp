// Slots, readers and token information: connecting to the token in the chosen reader.
#include "token/KeyrionManagerMain.h"

#include "token/CardThread.h"
#include "token/ResultMessage.h"
#include "token/TokenView.h"
#include "token/UserConversation.h"

#include <wx/intl.h>

#include <algorithm>
#include <cstring>

namespace {

// Slot lists may change between the two calls (a reader plugged in meanwhile): asked again a few times.
constexpr int kSlotListAttempts = 3;

} // namespace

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
    FinaliseModule();
    loggedIn = false;
    session = CK_INVALID_HANDLE;
    currentSlot = -1;
    ForgetShownToken();
    EmptyObjectTables();
    CK_RV rv = InitialiseModule();
    if (rv != CKR_OK) {
        conversation.Tell(ResultError(rv));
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
    view.SlotConnected(currentSlot);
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
    conversation.Tell(ResultError(rv));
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
    view.TokenInfoChanged();
}

void KeyrionManagerMain::LoadMechanisms()
{
    // A question to the card for each of dozens of mechanisms: asked in one piece on the card thread.
    CardThread::Instance().Run([this] { ReadMechanisms(); });
}

void KeyrionManagerMain::ReadMechanisms()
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
        conversation.Tell({warning, _("Tavro Manager - Error"), MessageIcon::Error});
    return CKR_OK;
}

void KeyrionManagerMain::Disconnect()
{
    connected = false;
    loggedIn = false;
    cardPresent = false;
    specificDataRead = false;
    FinaliseModule();
    session = CK_INVALID_HANDLE;
    currentSlot = -1;
    ForgetShownToken();
    EmptyObjectTables();
}

CK_RV KeyrionManagerMain::InitialiseModule()
{
    const CK_RV rv = p11.C_Initialize(nullptr);
    moduleInitialised = rv == CKR_OK;
    return rv;
}

void KeyrionManagerMain::FinaliseModule()
{
    if (!moduleInitialised)
        return;
    moduleInitialised = false;
    p11.C_Finalize(nullptr);
}

void KeyrionManagerMain::PostClearPinFields()
{
    view.ClearPinFieldsLater();
}
