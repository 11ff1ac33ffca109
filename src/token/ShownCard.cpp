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

bool KeyrionManagerMain::SlotHoldsShownToken()
{
    CK_TOKEN_INFO info = {};
    return HasCurrentSlot() && p11.C_GetTokenInfo(slotList[size_t(currentSlot)], &info) == CKR_OK &&
           TokenIdentity::Of(info) == shownToken;
}

bool KeyrionManagerMain::ShownCardStillThere()
{
    if (shownCardGone)
        return false;
    if (!boxShownSinceCheck && !cardEventHeld)
        return true;
    boxShownSinceCheck = false;
    // A card event of the reader means the card left, even when the same one came back: its session
    // is not to be trusted any more.
    shownCardGone = cardEventHeld || !SlotHoldsShownToken();
    return !shownCardGone;
}
