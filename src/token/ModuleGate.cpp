/*
 * Puts the card thread between the program and the PKCS#11 module by overwriting the manager's
 * function pointers in place. For each entry point listed in RouteModuleCalls, TAVRO_ROUTE makes a
 * tag type, and Route keeps the module's own pointer in that tag's Routed before putting
 * Routed::Call in the binding. Callers go on using the binding as before, but now reach Call,
 * which refuses or runs the kept pointer through CardThread. The kept pointers are static, so the
 * whole program shares one set.
 */
#include "token/ModuleGate.h"

#include "token/CardThread.h"
#include "token/KeyrionManagerMain.h"

namespace {

// An entry point that makes its module's call on the card thread; one per entry point (the tag
// tells apart those of the same signature).
template <typename Tag, typename Function>
struct Routed;

template <typename Tag, typename... Args>
struct Routed<Tag, CK_RV (*)(Args...)> {
    static inline CK_RV (*module)(Args...) = nullptr;

    static CK_RV Call(Args... args)
    {
        CardThread& card = CardThread::Instance();
        if (card.Refuses())
            return kCallRefused;
        // The arguments are captured by reference, which relies on Run not returning while the
        // call can still use them.
        return card.Run([&] { return module(args...); });
    }
};

template <typename Tag, typename Function>
void Route(Function& entry)
{
    // A null entry stays null, so a test such as Login's on KX_Login still tells whether the
    // function is there.
    if (!entry)
        return;
    using Entry = Routed<Tag, Function>;
    // Bound again (a new binding of the same module): the gate stays single.
    if (entry == &Entry::Call)
        return;
    // Kept before it is replaced: in the other order Call would keep itself and never reach the
    // module.
    Entry::module = entry;
    entry = &Entry::Call;
}

// The local struct gives each entry point its own type. C_FindObjectsFinal, C_Logout and
// C_CloseSession share one signature; under one tag they would share one `module`, and all three
// would close the session.
#define TAVRO_ROUTE(holder, fn)                                                                            \
    do {                                                                                                   \
        struct fn##Tag {};                                                                                 \
        Route<fn##Tag>(holder.fn);                                                                         \
    } while (false)

} // namespace

// An entry point not listed here is still called directly on its caller's thread.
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
    TAVRO_ROUTE(p11, C_Login);
    TAVRO_ROUTE(p11, C_Logout);
    TAVRO_ROUTE(p11, C_Finalize);
    TAVRO_ROUTE(p11, C_OpenSession);
    TAVRO_ROUTE(p11, C_CloseSession);
    TAVRO_ROUTE(p11, C_GetTokenInfo);
    TAVRO_ROUTE(p11, C_GetMechanismList);
    TAVRO_ROUTE(p11, C_GetMechanismInfo);
    TAVRO_ROUTE(p11, C_SetPIN);
    TAVRO_ROUTE(p11, C_InitPIN);
    TAVRO_ROUTE(p11, C_InitToken);
    TAVRO_ROUTE(p11, C_GenerateKeyPair);
    TAVRO_ROUTE(p11, C_CreateObject);
    TAVRO_ROUTE(p11, C_DestroyObject);
    TAVRO_ROUTE(manager, KX_Login);
    TAVRO_ROUTE(manager, KX_SetPIN);
    TAVRO_ROUTE(manager, KX_GetTokenInfo);
    TAVRO_ROUTE(p11, C_SignInit);
    TAVRO_ROUTE(p11, C_Sign);
}
