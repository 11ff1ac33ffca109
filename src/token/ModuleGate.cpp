#include "token/ModuleGate.h"

#include "token/CardThread.h"
#include "token/KeyrionManagerMain.h"

#include <algorithm>

namespace {

using Patience = CardThread::Clock::duration;

// How long a call of each kind may legitimately take (see CardThread).
template <typename... Args>
Patience OrdinaryCall(Args...)
{
    return CardThread::kCallPatience;
}

template <typename... Args>
Patience CardWork(Args...)
{
    return CardThread::kKeyGenerationPatience;
}

// A PIN left null is typed by the holder at the reader's PIN pad.
Patience PinPadIfNull(CK_UTF8CHAR_PTR pin)
{
    return pin ? CardThread::kCallPatience : CardThread::kPinPadPatience;
}

Patience LoginPatience(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR pin, CK_ULONG)
{
    return PinPadIfNull(pin);
}

Patience PinSettingPatience(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR oldPin, CK_ULONG, CK_UTF8CHAR_PTR newPin, CK_ULONG)
{
    return std::max(PinPadIfNull(oldPin), PinPadIfNull(newPin));
}

Patience InitPinPatience(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR pin, CK_ULONG)
{
    return PinPadIfNull(pin);
}

// An entry point that makes its module's call on the card thread; one per entry point (the tag
// tells apart those of the same signature).
template <typename Tag, typename Function>
struct Routed;

template <typename Tag, typename... Args>
struct Routed<Tag, CK_RV (*)(Args...)> {
    static inline CK_RV (*module)(Args...) = nullptr;
    static inline Patience (*patience)(Args...) = nullptr;

    static CK_RV Call(Args... args)
    {
        CardThread& card = CardThread::Instance();
        if (card.Refuses())
            return kCallRefused;
        return card.Run([&] {
            const CardThread::Patience expected(patience(args...));
            return module(args...);
        });
    }
};

template <typename Tag, typename... Args>
void Route(CK_RV (*&entry)(Args...), Patience (*patience)(Args...))
{
    if (!entry)
        return;
    using Entry = Routed<Tag, CK_RV (*)(Args...)>;
    // Bound again (a new binding of the same module): the gate stays single.
    if (entry == &Entry::Call)
        return;
    Entry::module = entry;
    Entry::patience = patience;
    entry = &Entry::Call;
}

#define TAVRO_ROUTE_WITH(holder, fn, patience)                                                             \
    do {                                                                                                   \
        struct fn##Tag {};                                                                                 \
        Route<fn##Tag>(holder.fn, patience);                                                               \
    } while (false)
#define TAVRO_ROUTE(holder, fn) TAVRO_ROUTE_WITH(holder, fn, OrdinaryCall)

} // namespace

void RouteModuleCalls(KeyrionManagerMain& manager)
{
    StandardEntryPoints& p11 = manager.p11;
    TAVRO_ROUTE(p11, C_Initialize);
    TAVRO_ROUTE(p11, C_GetSlotList);
    TAVRO_ROUTE(p11, C_FindObjectsInit);
    TAVRO_ROUTE(p11, C_FindObjects);
    TAVRO_ROUTE(p11, C_FindObjectsFinal);
    TAVRO_ROUTE(p11, C_GetAttributeValue);
    TAVRO_ROUTE(p11, C_SetAttributeValue);
    TAVRO_ROUTE_WITH(p11, C_Login, LoginPatience);
    TAVRO_ROUTE(p11, C_Logout);
    TAVRO_ROUTE(p11, C_Finalize);
    TAVRO_ROUTE(p11, C_OpenSession);
    TAVRO_ROUTE(p11, C_CloseSession);
    TAVRO_ROUTE(p11, C_GetTokenInfo);
    TAVRO_ROUTE(p11, C_GetMechanismList);
    TAVRO_ROUTE(p11, C_GetMechanismInfo);
    TAVRO_ROUTE_WITH(p11, C_SetPIN, PinSettingPatience);
    TAVRO_ROUTE_WITH(p11, C_InitPIN, InitPinPatience);
    TAVRO_ROUTE_WITH(p11, C_InitToken, CardWork);
    TAVRO_ROUTE_WITH(p11, C_GenerateKeyPair, CardWork);
    TAVRO_ROUTE(p11, C_CreateObject);
    TAVRO_ROUTE(p11, C_DestroyObject);
    TAVRO_ROUTE_WITH(manager, KX_Login, LoginPatience);
    TAVRO_ROUTE_WITH(manager, KX_SetPIN, PinSettingPatience);
    TAVRO_ROUTE(manager, KX_GetTokenInfo);
    TAVRO_ROUTE(p11, C_SignInit);
    TAVRO_ROUTE(p11, C_Sign);
}
