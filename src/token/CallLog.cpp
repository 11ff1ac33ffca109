/*
 * Puts a logging function in front of the listed entry points of a module's binding.
 * StartModuleCallLog opens the file and has Wrap save the module's pointer in a Logged type and
 * store that type's Call in its place. From then on a caller reaches Call, which runs and times
 * the module's function, gathers template text through Details and hands everything to Write. The
 * descriptor and level live in one LogState shared by all threads; closing the log leaves the
 * wrappers in place, and Write then returns at once.
 */
#include "token/CallLog.h"

#include "token/KeyrionManagerMain.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace {

struct NamedCode {
    CK_RV rv;
    const char* name;
};

const NamedCode kResultNames[] = {
    {0x0, "CKR_OK"}, {0x1, "CKR_CANCEL"}, {0x2, "CKR_HOST_MEMORY"}, {0x3, "CKR_SLOT_ID_INVALID"},
    {0x5, "CKR_GENERAL_ERROR"}, {0x6, "CKR_FUNCTION_FAILED"}, {0x7, "CKR_ARGUMENTS_BAD"}, {0x8, "CKR_NO_EVENT"},
    {0x9, "CKR_NEED_TO_CREATE_THREADS"}, {0xA, "CKR_CANT_LOCK"}, {0x10, "CKR_ATTRIBUTE_READ_ONLY"},
    {0x11, "CKR_ATTRIBUTE_SENSITIVE"}, {0x12, "CKR_ATTRIBUTE_TYPE_INVALID"}, {0x13, "CKR_ATTRIBUTE_VALUE_INVALID"},
    {0x1B, "CKR_ACTION_PROHIBITED"}, {0x20, "CKR_DATA_INVALID"}, {0x21, "CKR_DATA_LEN_RANGE"},
    {0x30, "CKR_DEVICE_ERROR"}, {0x31, "CKR_DEVICE_MEMORY"}, {0x32, "CKR_DEVICE_REMOVED"},
    {0x40, "CKR_ENCRYPTED_DATA_INVALID"}, {0x41, "CKR_ENCRYPTED_DATA_LEN_RANGE"}, {0x50, "CKR_FUNCTION_CANCELED"},
    {0x51, "CKR_FUNCTION_NOT_PARALLEL"}, {0x54, "CKR_FUNCTION_NOT_SUPPORTED"}, {0x60, "CKR_KEY_HANDLE_INVALID"},
    {0x62, "CKR_KEY_SIZE_RANGE"}, {0x63, "CKR_KEY_TYPE_INCONSISTENT"}, {0x64, "CKR_KEY_NOT_NEEDED"},
    {0x65, "CKR_KEY_CHANGED"}, {0x66, "CKR_KEY_NEEDED"}, {0x67, "CKR_KEY_INDIGESTIBLE"},
    {0x68, "CKR_KEY_FUNCTION_NOT_PERMITTED"}, {0x69, "CKR_KEY_NOT_WRAPPABLE"}, {0x6A, "CKR_KEY_UNEXTRACTABLE"},
    {0x70, "CKR_MECHANISM_INVALID"}, {0x71, "CKR_MECHANISM_PARAM_INVALID"}, {0x82, "CKR_OBJECT_HANDLE_INVALID"},
    {0x90, "CKR_OPERATION_ACTIVE"}, {0x91, "CKR_OPERATION_NOT_INITIALIZED"}, {0xA0, "CKR_PIN_INCORRECT"},
    {0xA1, "CKR_PIN_INVALID"}, {0xA2, "CKR_PIN_LEN_RANGE"}, {0xA3, "CKR_PIN_EXPIRED"}, {0xA4, "CKR_PIN_LOCKED"},
    {0xB0, "CKR_SESSION_CLOSED"}, {0xB1, "CKR_SESSION_COUNT"}, {0xB3, "CKR_SESSION_HANDLE_INVALID"},
    {0xB4, "CKR_SESSION_PARALLEL_NOT_SUPPORTED"}, {0xB5, "CKR_SESSION_READ_ONLY"}, {0xB6, "CKR_SESSION_EXISTS"},
    {0xB7, "CKR_SESSION_READ_ONLY_EXISTS"}, {0xB8, "CKR_SESSION_READ_WRITE_SO_EXISTS"},
    {0xC0, "CKR_SIGNATURE_INVALID"}, {0xC1, "CKR_SIGNATURE_LEN_RANGE"}, {0xD0, "CKR_TEMPLATE_INCOMPLETE"},
    {0xD1, "CKR_TEMPLATE_INCONSISTENT"}, {0xE0, "CKR_TOKEN_NOT_PRESENT"}, {0xE1, "CKR_TOKEN_NOT_RECOGNIZED"},
    {0xE2, "CKR_TOKEN_WRITE_PROTECTED"}, {0xF0, "CKR_UNWRAPPING_KEY_HANDLE_INVALID"},
    {0xF1, "CKR_UNWRAPPING_KEY_SIZE_RANGE"}, {0xF2, "CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT"},
    {0x100, "CKR_USER_ALREADY_LOGGED_IN"}, {0x101, "CKR_USER_NOT_LOGGED_IN"}, {0x102, "CKR_USER_PIN_NOT_INITIALIZED"},
    {0x103, "CKR_USER_TYPE_INVALID"}, {0x104, "CKR_USER_ANOTHER_ALREADY_LOGGED_IN"},
    {0x105, "CKR_USER_TOO_MANY_TYPES"}, {0x110, "CKR_WRAPPED_KEY_INVALID"}, {0x112, "CKR_WRAPPED_KEY_LEN_RANGE"},
    {0x113, "CKR_WRAPPING_KEY_HANDLE_INVALID"}, {0x114, "CKR_WRAPPING_KEY_SIZE_RANGE"},
    {0x115, "CKR_WRAPPING_KEY_TYPE_INCONSISTENT"}, {0x120, "CKR_RANDOM_SEED_NOT_SUPPORTED"},
    {0x121, "CKR_RANDOM_NO_RNG"}, {0x130, "CKR_DOMAIN_PARAMS_INVALID"}, {0x150, "CKR_BUFFER_TOO_SMALL"},
    {0x160, "CKR_SAVED_STATE_INVALID"}, {0x170, "CKR_INFORMATION_SENSITIVE"}, {0x180, "CKR_STATE_UNSAVEABLE"},
    {0x190, "CKR_CRYPTOKI_NOT_INITIALIZED"}, {0x191, "CKR_CRYPTOKI_ALREADY_INITIALIZED"}, {0x1A0, "CKR_MUTEX_BAD"},
    {0x1A1, "CKR_MUTEX_NOT_LOCKED"}, {0x200, "CKR_FUNCTION_REJECTED"}, {0x80000000UL, "CKR_VENDOR_DEFINED"},
};

// The log's file and level.
struct LogState {
    // Guards both fields below and is held across the write, so that the file cannot be closed or
    // exchanged halfway through a line.
    std::mutex lock;
    // Stays -1 while no log is open; Write takes a negative value as switched off.
    int file = -1;
    bool withAttributes = false;
};

LogState& State()
{
    // Made at the first call, which the language runs in one thread only, so it needs no set-up
    // order with other globals.
    static LogState state;
    return state;
}

std::string Timestamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // localtime_r fills the caller's own struct; localtime would share a static one with other
    // threads.
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // Keeps only the part below a second: 1700000000007 ms leaves 7, which %03d prints as .007.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char full[48];
    std::snprintf(full, sizeof full, "%s.%03d", text, int(millis));
    return full;
}

// Types and lengths of a template; never its values.
std::string Attributes(const CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    std::string text;
    // A null array gives empty text whatever count says. Type 0x3 with 20 bytes followed by type
    // 0x102 with an unavailable length gives " 0x3:20 0x102:-".
    for (CK_ULONG i = 0; attributes && i < count; ++i) {
        char one[64];
        if (attributes[i].ulValueLen == CK_UNAVAILABLE_INFORMATION)
            std::snprintf(one, sizeof one, " 0x%lx:-", static_cast<unsigned long>(attributes[i].type));
        else
            std::snprintf(one, sizeof one, " 0x%lx:%lu", static_cast<unsigned long>(attributes[i].type),
                          static_cast<unsigned long>(attributes[i].ulValueLen));
        text += one;
    }
    return text;
}

// The templates a call carries, by the shape of its arguments; nothing for other calls.
template <typename... Args>
std::string Details(Args...)
{
    // An overload below wins when its parameter types match the call exactly; other argument lists
    // land here. C_Login and C_SetPIN thus add no text, and their PINs are not looked at.
    return {};
}

// C_GetAttributeValue, C_SetAttributeValue
std::string Details(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR attributes, CK_ULONG count)
{
    return Attributes(attributes, count);
}

// C_FindObjectsInit
std::string Details(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR attributes, CK_ULONG count)
{
    return Attributes(attributes, count);
}

// C_CreateObject
std::string Details(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR attributes, CK_ULONG count, CK_OBJECT_HANDLE_PTR)
{
    return Attributes(attributes, count);
}

// C_GenerateKeyPair
std::string Details(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR publicKey, CK_ULONG publicCount,
                    CK_ATTRIBUTE_PTR privateKey, CK_ULONG privateCount, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR)
{
    return Attributes(publicKey, publicCount) + " |" + Attributes(privateKey, privateCount);
}

// Runs after the module has answered, so the timestamp marks the end of the call; its start is
// that time minus the duration.
void Write(const char* function, CK_RV rv, std::chrono::steady_clock::duration took, const std::string& details)
{
    LogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.file < 0)
        return;
    // snprintf cuts what does not fit here, while the attributes are appended to a std::string
    // afterwards, so a long template is kept whole. A wrong PIN leaves a line ending like "C_Login
    // rv=0x000000A0 CKR_PIN_INCORRECT 12.500 ms".
    char line[192];
    const double millis = std::chrono::duration<double, std::milli>(took).count();
    std::snprintf(line, sizeof line, "%s %s rv=0x%08lX %s %.3f ms", Timestamp().c_str(), function,
                  static_cast<unsigned long>(rv), ResultName(rv), millis);
    std::string text = line;
    if (state.withAttributes && !details.empty())
        text += " attributes" + details;
    text += '\n';
    // One write per line, so that lines never interleave.
    [[maybe_unused]] const ssize_t written = ::write(state.file, text.data(), text.size());
}

// An entry point that calls the module's own function and logs the call; one per entry point
// (the tag tells them apart where two have the same signature).
template <typename Tag, typename Function>
struct Logged;

// Takes the function pointer type apart, so that Call has exactly the parameters and result of the
// entry it replaces. A plain function pointer carries no context, hence the static members: one
// saved function and one name for each pair of tag and signature.
template <typename Tag, typename... Args>
struct Logged<Tag, CK_RV (*)(Args...)> {
    static inline CK_RV (*module)(Args...) = nullptr;
    static inline const char* name = "";

    static CK_RV Call(Args... args)
    {
        const auto start = std::chrono::steady_clock::now();
        const CK_RV rv = module(args...);
        // Details reads the templates once the module has returned, so C_GetAttributeValue is
        // logged with the lengths the module wrote back, not those the caller passed in.
        Write(name, rv, std::chrono::steady_clock::now() - start, Details(args...));
        return rv;
    }
};

template <typename Tag, typename Function>
void Wrap(Function& entry, const char* name)
{
    // An entry the module lacks stays null, so that it still shows as missing.
    if (!entry)
        return;
    using Entry = Logged<Tag, Function>;
    // Saved before the entry is replaced; in the other order Call would forward to itself.
    Entry::module = entry;
    Entry::name = name;
    entry = &Entry::Call;
}

// Each expansion declares its own local struct, which makes a distinct Logged type. C_Logout and
// C_CloseSession both take just a session handle: without the tag they would share one saved
// pointer, and the later Wrap would redirect the earlier entry. The entry's name in the log comes
// from the macro argument itself.
#define TAVRO_LOG_CALLS(holder, fn)                                                                        \
    do {                                                                                                   \
        struct fn##Tag {};                                                                                 \
        Wrap<fn##Tag>(holder.fn, #fn);                                                                     \
    } while (false)

} // namespace

// Searches the table from the start. The result is a string literal, so it stays valid for the
// whole run and is not to be freed.
const char* ResultName(CK_RV rv)
{
    for (const NamedCode& entry : kResultNames) {
        if (entry.rv == rv)
            return entry.name;
    }
    return "unknown";
}

bool StartModuleCallLog(KeyrionManagerMain& manager, const wxString& path, bool withAttributes)
{
    LogState& state = State();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (state.file >= 0)
            ::close(state.file);
        // O_APPEND puts each write at the file's current end, even when another process writes to
        // it too; O_CLOEXEC keeps the descriptor out of programs this process starts.
        state.file = ::open(path.fn_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        state.withAttributes = withAttributes;
        // Leaves before the first entry is wrapped, so calls go straight to the module as before.
        if (state.file < 0)
            return false;
    }
    StandardEntryPoints& p11 = manager.p11;
    TAVRO_LOG_CALLS(p11, C_Initialize);
    TAVRO_LOG_CALLS(p11, C_GetSlotList);
    TAVRO_LOG_CALLS(p11, C_FindObjectsInit);
    TAVRO_LOG_CALLS(p11, C_FindObjects);
    TAVRO_LOG_CALLS(p11, C_FindObjectsFinal);
    TAVRO_LOG_CALLS(p11, C_GetAttributeValue);
    TAVRO_LOG_CALLS(p11, C_SetAttributeValue);
    TAVRO_LOG_CALLS(p11, C_Login);
    TAVRO_LOG_CALLS(p11, C_Logout);
    TAVRO_LOG_CALLS(p11, C_Finalize);
    TAVRO_LOG_CALLS(p11, C_OpenSession);
    TAVRO_LOG_CALLS(p11, C_CloseSession);
    TAVRO_LOG_CALLS(p11, C_GetTokenInfo);
    TAVRO_LOG_CALLS(p11, C_GetMechanismList);
    TAVRO_LOG_CALLS(p11, C_GetMechanismInfo);
    TAVRO_LOG_CALLS(p11, C_SetPIN);
    TAVRO_LOG_CALLS(p11, C_InitPIN);
    TAVRO_LOG_CALLS(p11, C_InitToken);
    TAVRO_LOG_CALLS(p11, C_GenerateKeyPair);
    TAVRO_LOG_CALLS(p11, C_CreateObject);
    TAVRO_LOG_CALLS(p11, C_DestroyObject);
    // These entries are members of the manager itself, not of p11, hence the other holder.
    TAVRO_LOG_CALLS(manager, KX_Login);
    TAVRO_LOG_CALLS(manager, KX_SetPIN);
    TAVRO_LOG_CALLS(manager, KX_GetTokenInfo);
    TAVRO_LOG_CALLS(p11, C_SignInit);
    TAVRO_LOG_CALLS(p11, C_Sign);
    return true;
}

void StopModuleCallLog()
{
    LogState& state = State();
    // Taken before closing, so a Write in progress finishes its line first, and no later one uses
    // a descriptor number the system may have given to another file.
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.file >= 0)
        ::close(state.file);
    state.file = -1;
}
