// Knowing that the card an operation acts on is still the one the window shows: while a box of
// the operation is open the user may take the card out and put another one into the same reader,
// and the reader events that would tell the window wait until the operation ends.
#include "token/KeyrionManagerMain.h"

#include <algorithm>

KeyrionManagerMain::TokenIdentity KeyrionManagerMain::TokenIdentity::Of(const CK_TOKEN_INFO& info)
{
    TokenIdentity identity;
    std::copy(std::begin(info.label), std::end(info.label), identity.label.begin());
    std::copy(std::begin(info.manufacturerID), std::end(info.manufacturerID), identity.manufacturer.begin());
    std::copy(std::begin(info.model), std::end(info.model), identity.model.begin());
    std::copy(std::begin(info.serialNumber), std::end(info.serialNumber), identity.serial.begin());
    return identity;
}

void KeyrionManagerMain::RememberShownToken()
{
    CK_TOKEN_INFO info = {};
    shownToken = HasCurrentSlot() && p11.C_GetTokenInfo(slotList[size_t(currentSlot)], &info) == CKR_OK
                     ? TokenIdentity::Of(info)
                     : TokenIdentity{};
}

void KeyrionManagerMain::ForgetShownToken()
{
    shownToken = TokenIdentity{};
    boxShownSinceCheck = false;
    cardEventHeld = false;
    shownCardGone = false;
}

namespace {

// What C_GetTokenInfo answers for a slot whose card has gone (or was never one the module knows).
bool CardGoneAnswer(CK_RV rv)
{
    return rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_DEVICE_REMOVED || rv == CKR_SLOT_ID_INVALID ||
           rv == CKR_TOKEN_NOT_RECOGNIZED;
}

} // namespace

KeyrionManagerMain::SlotAnswer KeyrionManagerMain::AskSlotForShownToken()
{
    if (!HasCurrentSlot())
        return SlotAnswer::Gone;
    CK_TOKEN_INFO info = {};
    const CK_RV rv = p11.C_GetTokenInfo(slotList[size_t(currentSlot)], &info);
    if (rv != CKR_OK)
        return CardGoneAnswer(rv) ? SlotAnswer::Gone : SlotAnswer::Unknown;
    return TokenIdentity::Of(info) == shownToken ? SlotAnswer::Holds : SlotAnswer::Gone;
}

bool KeyrionManagerMain::ShownCardStillThere()
{
    if (shownCardGone)
        return false;
    if (!boxShownSinceCheck && !cardEventHeld)
        return true;
    // A card event of the reader means the card left, even when the same one came back: its session
    // is not to be trusted any more.
    if (cardEventHeld) {
        shownCardGone = true;
        return false;
    }
    const SlotAnswer answer = AskSlotForShownToken();
    shownCardGone = answer == SlotAnswer::Gone;
    // A question the module could not answer tells nothing of the card: the operation goes on and
    // meets the module's trouble in its own calls, and the next check asks again.
    boxShownSinceCheck = answer == SlotAnswer::Unknown;
    return !shownCardGone;
}
