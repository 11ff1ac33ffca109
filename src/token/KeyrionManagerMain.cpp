#include "token/KeyrionManagerMain.h"

#include "platform/InstallLayout.h"
#include "token/CallLog.h"
#include "token/CardThread.h"
#include "token/CryptoProviders.h"
#include "token/ModuleGate.h"
#include "token/ResultMessage.h"
#include "token/UserConversation.h"

#include <openssl/crypto.h>
#include <wx/intl.h>

bool StandardEntryPoints::Complete() const
{
    return C_Initialize && C_GetSlotList && C_FindObjectsInit && C_FindObjects && C_FindObjectsFinal &&
           C_GetAttributeValue && C_SetAttributeValue && C_Login && C_Logout && C_Finalize &&
           C_OpenSession && C_CloseSession && C_GetTokenInfo && C_GetMechanismList &&
           C_GetMechanismInfo && C_SetPIN && C_InitPIN && C_InitToken && C_GenerateKeyPair &&
           C_CreateObject && C_DestroyObject;
}

KeyrionManagerMain::KeyrionManagerMain(UserConversation& conversation, TokenView& view)
    : conversation(conversation), view(view)
{
    // Files are read with OpenSSL whether or not a module is found now: it may be found later.
    LoadCryptoProviders();
    if (!LoadModule()) {
        if (moduleRefused)
            conversation.Tell(ResultError(RESULT_SYMBOL_NOT_FOUND));
        else
            conversation.Tell({_("PKCS#11 DLL not found !"), _("Tavro Manager"), MessageIcon::Information});
        return;
    }
    ReadMiddlewareConfig();
    mechanismsLoaded = false;
    StartCallLog();
}

KeyrionManagerMain::~KeyrionManagerMain()
{
    // Finalising ends the module's sessions and logins; no explicit logout or close is made.
    if (moduleHandle) {
        FinaliseModule();
        // A module may keep data of the thread that called it, released as that thread ends: the
        // thread ends while the module's code is still there.
        CardThread::Instance().Stop();
        ClearEntryPoints();
        moduleHandle.reset();
    }
    if (callLogging)
        StopModuleCallLog();
    OPENSSL_cleanse(workBuffer.data(), kSpecificDataCapacity);
}

void KeyrionManagerMain::StartCallLog()
{
    if (!logActive || logPath.empty())
        return;
    // Level 2 and above: the templates' attribute types and lengths as well.
    long level = 0;
    const bool withAttributes = debugLevel.ToLong(&level) && level >= 2;
    // A file that cannot be written leaves the module unlogged, silently.
    callLogging = StartModuleCallLog(*this, logPath, withAttributes);
}

bool KeyrionManagerMain::LoadModule()
{
    if (LoadModuleFile(kModuleFileName))
        return true;
    return LoadModuleFile(kModuleInstallPath);
}

bool KeyrionManagerMain::LoadModuleFile(const wxString& path)
{
    if (moduleHandle)
        return true;
    moduleHandle = SharedLibrary::Open(path.utf8_string());
    if (!moduleHandle)
        return false;
    ResolveEntryPoints();
    moduleRefused = !p11.Complete();
    if (moduleRefused) {
        // Such a module is not supported: no null entry point may ever be called.
        ClearEntryPoints();
        moduleHandle.reset();
        return false;
    }
    moduleFunctions = p11;
    RouteModuleCalls(*this);
    return true;
}

namespace {

// The module's own table of functions, asked for only when a standard name is not exported.
class FunctionListSource {
public:
    explicit FunctionListSource(const SharedLibrary& module) : module(module) {}

    CK_FUNCTION_LIST_PTR Get()
    {
        if (asked)
            return list;
        asked = true;
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(module.Symbol("C_GetFunctionList"));
        CK_FUNCTION_LIST_PTR found = nullptr;
        if (getList && getList(&found) == CKR_OK)
            list = found;
        return list;
    }

private:
    const SharedLibrary& module;
    bool asked = false;
    CK_FUNCTION_LIST_PTR list = nullptr;
};

template <typename Fn>
void ResolveStandard(Fn& entry, const char* name, Fn CK_FUNCTION_LIST::*member, const SharedLibrary& module,
                     FunctionListSource& functionList)
{
    entry = reinterpret_cast<Fn>(module.Symbol(name));
    if (entry)
        return;
    if (CK_FUNCTION_LIST_PTR list = functionList.Get())
        entry = list->*member;
}

template <typename Fn>
void ResolveVendor(Fn& entry, const char* name, const SharedLibrary& module)
{
    entry = reinterpret_cast<Fn>(module.Symbol(name));
}

} // namespace

void KeyrionManagerMain::ResolveEntryPoints()
{
    FunctionListSource functionList(*moduleHandle);
#define RESOLVE(fn) ResolveStandard(p11.fn, #fn, &CK_FUNCTION_LIST::fn, *moduleHandle, functionList)
    // Looked up in the module maker's documented order.
    RESOLVE(C_Initialize);
    RESOLVE(C_GetSlotList);
    RESOLVE(C_GetTokenInfo);
    RESOLVE(C_FindObjectsInit);
    RESOLVE(C_FindObjects);
    RESOLVE(C_FindObjectsFinal);
    RESOLVE(C_GetAttributeValue);
    RESOLVE(C_SetAttributeValue);
    RESOLVE(C_Login);
    RESOLVE(C_InitPIN);
    RESOLVE(C_SetPIN);
    RESOLVE(C_InitToken);
    RESOLVE(C_Finalize);
    RESOLVE(C_OpenSession);
    RESOLVE(C_CloseSession);
    RESOLVE(C_Logout);
    RESOLVE(C_GenerateKeyPair);
    RESOLVE(C_GetMechanismList);
    RESOLVE(C_GetMechanismInfo);
    RESOLVE(C_CreateObject);
    RESOLVE(C_DestroyObject);
    // Certificate requests only: a module without them is used for everything else.
    RESOLVE(C_SignInit);
    RESOLVE(C_Sign);
#undef RESOLVE
    ResolveVendor(KX_Login, "KX_Login", *moduleHandle);
    ResolveVendor(KX_SetPIN, "KX_SetPIN", *moduleHandle);
    ResolveVendor(KX_GetTokenInfo, "KX_GetTokenInfo", *moduleHandle);
}

void KeyrionManagerMain::ClearEntryPoints()
{
    p11 = StandardEntryPoints{};
    moduleFunctions = StandardEntryPoints{};
    KX_Login = nullptr;
    KX_SetPIN = nullptr;
    KX_GetTokenInfo = nullptr;
}
