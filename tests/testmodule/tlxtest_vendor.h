/* Vendor functions of the test token module (KX_...), as a card's own module offers them.
 * Each is exported by name in the variants that have it; look it up with dlsym. */
#ifndef TLXTEST_VENDOR_H
#define TLXTEST_VENDOR_H

#include <stddef.h>
#include <stdint.h>

#include <p11-kit/pkcs11.h>

#ifdef __cplusplus
extern "C" {
#endif

/* KX_GetTokenInfo's record: CK_TOKEN_INFO's layout with 1-byte packing and 32-bit numbers
 * (160 bytes). Its flags describe the signature PIN: CKF_USER_PIN_LOCKED when it is locked.
 * The tlxtest_kxnative variant writes a native CK_TOKEN_INFO instead (208 bytes on 64-bit Linux),
 * with the same flags; in both, flags start at offset 96. */
#pragma pack(push, 1)
typedef struct KxTokenInfo {
    unsigned char label[32];
    unsigned char manufacturerID[32];
    unsigned char model[16];
    unsigned char serialNumber[16];
    uint32_t flags;
    uint32_t ulMaxSessionCount;
    uint32_t ulSessionCount;
    uint32_t ulMaxRwSessionCount;
    uint32_t ulRwSessionCount;
    uint32_t ulMaxPinLen;
    uint32_t ulMinPinLen;
    uint32_t ulTotalPublicMemory;
    uint32_t ulFreePublicMemory;
    uint32_t ulTotalPrivateMemory;
    uint32_t ulFreePrivateMemory;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
    unsigned char utcTime[16];
} KxTokenInfo;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(KxTokenInfo) == 160, "KxTokenInfo is 160 bytes");
static_assert(offsetof(KxTokenInfo, flags) == 96, "flags at offset 96");
#else
_Static_assert(sizeof(KxTokenInfo) == 160, "KxTokenInfo is 160 bytes");
#endif

/* Logs in with the signature PIN; the user type is CKU_USER. */
typedef CK_RV (*KX_LoginFn)(CK_SESSION_HANDLE session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin, CK_ULONG pinLength);
/* Changes the signature PIN. */
typedef CK_RV (*KX_SetPINFn)(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength,
                             CK_UTF8CHAR_PTR newPin, CK_ULONG newLength);
/* Fills a KxTokenInfo (tlxtest_kxnative: a CK_TOKEN_INFO) for the slot. */
typedef CK_RV (*KX_GetTokenInfoFn)(CK_SLOT_ID slot, void* info);

#ifdef __cplusplus
}
#endif

#endif
