/*
 * Acts as a token by turning a string of bytes into return codes, counts, lengths and values.
 * Starting a script sets a cursor; searches, attribute reads and object creation then advance it,
 * so a byte's meaning depends on the calls made before it. The cursor and the handle counter are
 * globals without a lock, so calls must not overlap.
 */
#include "ScriptedModule.h"

#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// The unread script runs from cursor up to end. Both are null before the first start, which reads
// as an exhausted script.
const uint8_t* cursor = nullptr;
const uint8_t* end = nullptr;
// Not reset by a new script, so created handles keep growing from one input to the next. Starts at
// 1 because 0 is PKCS#11's invalid handle.
CK_OBJECT_HANDLE nextHandle = 1;

uint8_t Byte()
{
    return cursor < end ? *cursor++ : 0;
}

// The bytes 34 12 (hex) give 0x1234. Each byte is widened before its shift, because shifting a
// plain int by 32 or more is undefined.
CK_ULONG LittleEndian(int bytes)
{
    CK_ULONG value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= CK_ULONG(Byte()) << (8 * i);
    return value;
}

CK_RV Result()
{
    static constexpr CK_RV kResults[] = {CKR_OK, CKR_GENERAL_ERROR, CKR_ATTRIBUTE_SENSITIVE,
                                         CKR_ATTRIBUTE_TYPE_INVALID, CKR_BUFFER_TOO_SMALL, CKR_DEVICE_REMOVED};
    // With six results, byte 7 gives 7 % 6 = 1, CKR_GENERAL_ERROR. Adding or reordering entries
    // changes what saved inputs mean.
    return kResults[Byte() % std::size(kResults)];
}

// The bytes FD 00 01 give 256. Values from 0xFC up need a prefix, as those first bytes are markers
// themselves.
CK_ULONG Length()
{
    switch (const uint8_t first = Byte()) {
    case 0xFC:
        return LittleEndian(4);
    case 0xFD:
        return LittleEndian(2);
    case 0xFE:
        return LittleEndian(sizeof(CK_ULONG));
    case 0xFF:
        return CK_UNAVAILABLE_INFORMATION;
    default:
        return first;
    }
}

// Writes the buffer whole first, so that a buffer shorter than the room claimed for it is caught
// by the address sanitizer, then the script's bytes.
void Deliver(CK_ATTRIBUTE& attribute, CK_ULONG length)
{
    auto* value = static_cast<uint8_t*>(attribute.pValue);
    std::memset(value, 0xA5, attribute.ulValueLen);
    // The unavailable marker is the largest CK_ULONG, so std::min alone would fill the whole room.
    // With room for 4 and a length of 10, 4 script bytes are written and 10 is returned.
    const CK_ULONG written = length == CK_UNAVAILABLE_INFORMATION ? 0 : std::min(length, attribute.ulValueLen);
    for (CK_ULONG i = 0; i < written; ++i)
        value[i] = Byte();
    attribute.ulValueLen = length;
}

// The count is reported as claimed even above the room: room 2 and a claim of 5 write handles 1
// and 2 and return 5. Each call begins again at handle 1.
CK_RV FindObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR handles, CK_ULONG room, CK_ULONG_PTR count)
{
    const CK_RV rv = Result();
    const CK_ULONG claimed = Length();
    for (CK_ULONG i = 0; i < std::min(claimed, room); ++i)
        handles[i] = i + 1;
    *count = claimed;
    return rv;
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR attributes, CK_ULONG count)
{
    // A failing result does not stop the loop: lengths and values are still consumed and written,
    // so the script stays in step whatever the result.
    const CK_RV rv = Result();
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ULONG length = Length();
        if (attributes[i].pValue)
            Deliver(attributes[i], length);
        else
            attributes[i].ulValueLen = length;
    }
    return rv;
}

// Reads every value of the template as a module would; a value claimed without its bytes is a
// fault of the caller.
CK_RV CreateObject(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR attributes, CK_ULONG count, CK_OBJECT_HANDLE_PTR handle)
{
    // Volatile keeps the compiler from dropping the reads, which the address sanitizer needs to
    // see.
    volatile uint8_t sink = 0;
    for (CK_ULONG i = 0; i < count; ++i) {
        const auto* value = static_cast<const uint8_t*>(attributes[i].pValue);
        if (!value && attributes[i].ulValueLen != 0)
            std::abort();
        for (CK_ULONG j = 0; j < attributes[i].ulValueLen; ++j)
            sink = sink ^ value[j];
    }
    *handle = nextHandle++;
    // The handle is already written when the result is drawn, so a failed creation also returns
    // one and uses up a number.
    return Result();
}

CK_FUNCTION_LIST MakeFunctionList()
{
    // Entries not assigned below stay null, so a function the program starts to call needs one
    // here.
    CK_FUNCTION_LIST list{};
    list.version = {2, 40};
    list.C_Initialize = [](CK_VOID_PTR) -> CK_RV { return CKR_OK; };
    list.C_Finalize = [](CK_VOID_PTR) -> CK_RV { return CKR_OK; };
    list.C_GetSlotList = [](CK_BBOOL, CK_SLOT_ID_PTR, CK_ULONG_PTR count) -> CK_RV {
        *count = 0;
        return CKR_OK;
    };
    list.C_GetTokenInfo = [](CK_SLOT_ID, CK_TOKEN_INFO_PTR) -> CK_RV { return CKR_SLOT_ID_INVALID; };
    list.C_GetMechanismList = [](CK_SLOT_ID, CK_MECHANISM_TYPE_PTR, CK_ULONG_PTR) -> CK_RV {
        return CKR_SLOT_ID_INVALID;
    };
    list.C_GetMechanismInfo = [](CK_SLOT_ID, CK_MECHANISM_TYPE, CK_MECHANISM_INFO_PTR) -> CK_RV {
        return CKR_SLOT_ID_INVALID;
    };
    list.C_InitToken = [](CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) -> CK_RV {
        return CKR_SLOT_ID_INVALID;
    };
    list.C_InitPIN = [](CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG) -> CK_RV { return CKR_OK; };
    list.C_SetPIN = [](CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG) -> CK_RV {
        return CKR_OK;
    };
    list.C_OpenSession = [](CK_SLOT_ID, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR) -> CK_RV {
        return CKR_SLOT_ID_INVALID;
    };
    list.C_CloseSession = [](CK_SESSION_HANDLE) -> CK_RV { return CKR_OK; };
    list.C_Login = [](CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG) -> CK_RV { return CKR_OK; };
    list.C_Logout = [](CK_SESSION_HANDLE) -> CK_RV { return CKR_OK; };
    list.C_CreateObject = CreateObject;
    list.C_DestroyObject = [](CK_SESSION_HANDLE, CK_OBJECT_HANDLE) -> CK_RV { return CKR_OK; };
    list.C_GetAttributeValue = GetAttributeValue;
    list.C_SetAttributeValue = [](CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) -> CK_RV {
        return CKR_OK;
    };
    // Starting a search uses one script byte; ending it uses none.
    list.C_FindObjectsInit = [](CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) -> CK_RV { return Result(); };
    list.C_FindObjects = FindObjects;
    list.C_FindObjectsFinal = [](CK_SESSION_HANDLE) -> CK_RV { return CKR_OK; };
    list.C_GenerateKeyPair = [](CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR,
                                CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR) -> CK_RV {
        return CKR_FUNCTION_NOT_SUPPORTED;
    };
    return list;
}

CK_FUNCTION_LIST functionList = MakeFunctionList();

} // namespace

extern "C" void ScriptedModuleStart(const uint8_t* script, size_t size)
{
    cursor = script;
    end = script + size;
}

// Exported under its plain C name, so that a lookup by name finds it even in a build that hides
// symbols by default.
extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    *list = &functionList;
    return CKR_OK;
}
