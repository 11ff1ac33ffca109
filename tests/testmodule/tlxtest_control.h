/* Control interface of the test token module.
 *
 * The test token module is a PKCS#11 library that forwards to SoftHSM2 and adds what a real card
 * has and SoftHSM lacks. Tests reach these functions with dlsym on the same loaded module the
 * program uses (dlopen of the same file returns the same handle). The state set here lives for as
 * long as the module stays loaded; C_Finalize/C_Initialize do not reset it.
 *
 * Out-of-process users (the demo, end-to-end tests) configure the module through the file named by
 * the environment variable TLXTEST_CONF, read again at every C_Initialize (see README.md beside
 * this header for its keys).
 */
#ifndef TLXTEST_CONTROL_H
#define TLXTEST_CONTROL_H

#include <p11-kit/pkcs11.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Back to the defaults: SoftHSM slot mode, no faults, no overrides, empty journal, PIN pad queue
 * empty, no locks, lock-after 0, signature PIN "5678", nothing hostile, no function missing, no
 * latency, delay, pad wait or hang (a call hung now goes on), no unknown attributes. */
void TM_Reset(void);

/* ---- Function list ------------------------------------------------------------------------ */
/* While a name is set, C_GetFunctionList hands out a list (still version 2.40, every other entry
 * as usual) whose entry for that standard function, for example "C_Login", is NULL; an unknown
 * name leaves every entry set. The list lives in the module for as long as it stays loaded; a
 * later C_GetFunctionList may change which entry of it is NULL. NULL or "": the complete list. */
void TM_SetMissingFunction(const char *name);

/* ---- Slots ------------------------------------------------------------------------------ */
enum TmSlotMode {
    TM_SLOTS_SOFTHSM = 0, /* SoftHSM's own slot list, passed through unchanged */
    TM_SLOTS_LAYOUT = 1,  /* the slots of TM_SetSlotLayout */
    TM_SLOTS_PCSC = 2     /* one slot per PC/SC reader, readers in ascending name order;
                             a usable card in the reader = token present */
};
void TM_SetSlotMode(int mode);

/* Slot i (its slot ID is TM_SLOT_ID_BASE + i) holds the SoftHSM token labelled labels[i] (label
 * compared without trailing blanks), or no token when labels[i] is NULL or "". Once a label has
 * been found the slot follows that token by serial number, so a re-initialised token with a new
 * label stays in its slot. */
#define TM_SLOT_ID_BASE 0x10UL
void TM_SetSlotLayout(const char *const *labels, unsigned long count);

/* PC/SC mode: a card whose ATR ends with the byte k holds the token labels[k] when k < count;
 * otherwise, and when count is 0, the first initialised SoftHSM token. */
void TM_SetCardTokens(const char *const *labels, unsigned long count);

/* ---- Token information -------------------------------------------------------------------- */
enum TmField { TM_FIELD_LABEL = 0, TM_FIELD_MANUFACTURER = 1, TM_FIELD_MODEL = 2, TM_FIELD_SERIAL = 3 };
/* Replace a CK_TOKEN_INFO text field by these bytes, padded with blanks to the field's width
 * (longer input is cut). bytes NULL restores SoftHSM's value. */
void TM_SetTokenInfoField(int field, const void *bytes, unsigned long len);
/* ulFreePublicMemory as reported; CK_UNAVAILABLE_INFORMATION restores SoftHSM's value. */
void TM_SetFreePublicMemory(CK_ULONG value);
void TM_SetFirmwareVersion(CK_BYTE major, CK_BYTE minor);

/* ---- Protected authentication path and the emulated PIN pad -------------------------------- */
/* Adds CKF_PROTECTED_AUTHENTICATION_PATH to the token flags. With it on, every PIN passed as NULL
 * (C_Login, both PINs of C_SetPIN, C_InitPIN, KX_Login, KX_SetPIN) is taken from the pad queue;
 * an empty queue answers CKR_FUNCTION_FAILED. With it off a NULL PIN goes to SoftHSM as it is. */
void TM_SetProtectedPath(int on);
void TM_PadPushPin(const char *pin);  /* the user types this PIN on the pad */
void TM_PadPushResult(CK_RV rv);      /* the pad answers this code (CKR_CANCEL: user cancelled) */

/* ---- PIN locks ------------------------------------------------------------------------------ */
#define TM_SIGNATURE_PIN 0x100UL /* "user type" naming the signature PIN */
/* After this many consecutive wrong PINs (C_Login, C_SetPIN's old PIN, KX_Login, KX_SetPIN) the
 * PIN of that user type locks: CKR_PIN_LOCKED on every later attempt, CKF_USER_PIN_LOCKED /
 * CKF_SO_PIN_LOCKED in the token flags (the signature PIN: in KX_GetTokenInfo's flags).
 * 0 = never (SoftHSM's own behaviour). A good PIN resets the count; a successful C_InitPIN unlocks
 * the user PIN. */
void TM_SetLockAfter(unsigned long tries);
void TM_SetPinLocked(CK_USER_TYPE who, int locked); /* CKU_USER, CKU_SO or TM_SIGNATURE_PIN */

/* ---- Signature PIN (vendor functions) ------------------------------------------------------- */
void TM_SetSignaturePin(const char *pin); /* default "5678" */
/* When set, a successful KX_Login also logs SoftHSM in as the user with this PIN, so the session
 * sees private objects. NULL (default): KX_Login only marks the session as signature-logged-in. */
void TM_SetSignatureUserPin(const char *userPin);

/* ---- Key generation ------------------------------------------------------------------------ */
/* CKM_RSA_PKCS_KEY_PAIR_GEN reports CKF_HW when on; minBits/maxBits replace the sizes when not 0. */
void TM_SetKeygenHw(int on, CK_ULONG minBits, CK_ULONG maxBits);
/* CKM_EC_KEY_PAIR_GEN reports CKF_HW when on; minBits/maxBits (the curves' field sizes: 256 for
 * P-256, 521 for P-521) replace the sizes when not 0. */
void TM_SetEcKeygenHw(int on, CK_ULONG minBits, CK_ULONG maxBits);
/* A card that does not generate keys on a curve: C_GenerateKeyPair of CKM_EC_KEY_PAIR_GEN whose
 * public template's CKA_EC_PARAMS holds exactly these bytes (the curve's DER OID) answers rv, for
 * example CKR_CURVE_NOT_SUPPORTED or CKR_DOMAIN_PARAMS_INVALID, without generating. Each call adds
 * one curve; params NULL forgets them all. */
void TM_RefuseKeygenCurve(const void *params, CK_ULONG length, CK_RV rv);

/* ---- Mechanisms ------------------------------------------------------------------------------ */
/* C_GetMechanismList leaves `mechanism` out, as a card without it would (C_GetMechanismInfo and the
 * functions that use it still answer as SoftHSM does). CK_UNAVAILABLE_INFORMATION: nothing left out. */
void TM_HideMechanism(CK_MECHANISM_TYPE mechanism);
/* With it on, the module offers ECDSA with hashing on the card, which SoftHSM lacks: where SoftHSM
 * lists CKM_ECDSA, C_GetMechanismList adds CKM_ECDSA_SHA256, CKM_ECDSA_SHA384 and CKM_ECDSA_SHA512
 * (before a hidden mechanism is left out), C_GetMechanismInfo answers them with CKM_ECDSA's info,
 * and a signing begun with one of them (C_SignInit) is SoftHSM's CKM_ECDSA over the hash of the
 * data C_Sign is given. Single-part C_Sign only. */
void TM_SetEcdsaHashing(int on);

/* ---- Fault injection ----------------------------------------------------------------------- */
#define TM_ANY_CLASS ((CK_OBJECT_CLASS)-1)
/* Calls of `function` (for example "C_OpenSession") answer rv without being carried out.
 * objectClass: only calls about an object of that class (C_CreateObject: the template's CKA_CLASS;
 * C_DestroyObject, C_GetAttributeValue, C_SetAttributeValue: the object's class;
 * C_FindObjectsInit: the template's CKA_CLASS); TM_ANY_CLASS for all.
 * nth: 0 = every matching call; N = only the Nth matching call after this setting. */
void TM_AddFault(const char *function, CK_RV rv, CK_OBJECT_CLASS objectClass, unsigned long nth);
void TM_ClearFaults(void);

/* ---- Hostile answers ------------------------------------------------------------------------ */
enum TmHostile {
    TM_HOSTILE_LONG_ID = 1,         /* CKA_ID of every object: 80 bytes */
    TM_HOSTILE_LONG_EXPONENT = 2,   /* CKA_PUBLIC_EXPONENT: 300 bytes */
    TM_HOSTILE_LONG_LABEL = 4,      /* CKA_LABEL of every object: 300 bytes */
    TM_HOSTILE_LONG_DATA = 8,       /* CKA_VALUE of CKO_DATA objects: 1200 bytes */
    TM_HOSTILE_TOKEN_STRINGS = 16,  /* token label, model and manufacturer are not valid UTF-8 */
    /* C_GetSlotList and C_GetMechanismList without a list (a size query) answer CKR_OK with the
     * count TM_HOSTILE_HUGE_COUNT when the call succeeds; with a list they answer as usual. */
    TM_HOSTILE_HUGE_COUNTS = 32,
    /* C_GetAttributeValue: every value it writes (pValue not NULL, ulValueLen not
     * CK_UNAVAILABLE_INFORMATION afterwards) gets ulValueLen = its real length +
     * TM_HOSTILE_LENGTH_LIE, more than was written or than the buffer holds; the answer is
     * unchanged (CKR_OK). Size queries (pValue NULL) stay truthful. */
    TM_HOSTILE_LYING_LENGTHS = 64,
    /* C_GetAttributeValue: size queries (pValue NULL) give the real length, but a value call needs
     * room for TM_HOSTILE_GROWTH bytes more of every variable-length value (byte strings, texts,
     * big integers; not numbers, booleans, dates or arrays), as if the value had grown since the
     * size query. A smaller buffer, even one of exactly the real length, gets ulValueLen =
     * CK_UNAVAILABLE_INFORMATION and the call answers CKR_BUFFER_TOO_SMALL; a large enough one
     * gets the real value and length; the other attributes are filled as usual. */
    TM_HOSTILE_GROWING_VALUES = 128,
    /* C_Sign: a signature it writes has the lowest bit of its last byte flipped, as a card that
     * signs wrongly; the answer stays CKR_OK. */
    TM_HOSTILE_WRONG_SIGNATURE = 256,
    /* C_FindObjects never ends a search: every call fills the whole list it is given with the
     * handles the real search finds (from the first again once they run out) and reports
     * TM_HOSTILE_HUGE_COUNT found, more than the list holds. A search that finds nothing answers as
     * usual. */
    TM_HOSTILE_ENDLESS_SEARCH = 512,
    /* CKA_MODULUS of every object that has one: the real modulus behind TM_HOSTILE_MODULUS_PADDING
     * zero bytes, the same number, as a card that gives its numbers at a fixed width. */
    TM_HOSTILE_PADDED_MODULUS = 1024,
    /* C_Sign: a signature it writes is one byte shorter (its last byte dropped, the length told
     * one less), as a card that gives a signature of the wrong length; the answer stays CKR_OK.
     * Applied before TM_HOSTILE_WRONG_SIGNATURE. */
    TM_HOSTILE_SHORT_SIGNATURE = 4096
};
void TM_SetHostile(unsigned flags);
#define TM_HOSTILE_ID_LEN 80UL
#define TM_HOSTILE_EXPONENT_LEN 300UL
#define TM_HOSTILE_LABEL_LEN 300UL
#define TM_HOSTILE_DATA_LEN 1200UL
#define TM_HOSTILE_HUGE_COUNT ((CK_ULONG)1 << 40)
#define TM_HOSTILE_LENGTH_LIE 1000UL
#define TM_HOSTILE_GROWTH 16UL
#define TM_HOSTILE_MODULUS_PADDING 4UL

/* ---- Attributes an older module does not know ------------------------------------------------ */
/* C_GetAttributeValue on an object of `objectClass` (TM_ANY_CLASS: any object) answers as a module
 * that does not know attribute `type` (CKA_ALWAYS_AUTHENTICATE before PKCS#11 2.20, say, or
 * CKA_PUBLIC_EXPONENT on private keys before 2.40): in a template holding it, its ulValueLen is
 * CK_UNAVAILABLE_INFORMATION and the call answers CKR_ATTRIBUTE_TYPE_INVALID, while every other
 * attribute of the template is answered as usual (size queries and values alike). Other calls are
 * not affected. Each call adds one; TM_ClearUnknownAttributes and TM_Reset forget them all. */
void TM_AddUnknownAttribute(CK_ATTRIBUTE_TYPE type, CK_OBJECT_CLASS objectClass);
void TM_ClearUnknownAttributes(void);
/* The same for an attribute the module keeps secret on objects of `objectClass`: unavailable, and
 * the call answers CKR_ATTRIBUTE_SENSITIVE (over CKR_ATTRIBUTE_TYPE_INVALID where both apply).
 * TM_ClearUnknownAttributes and TM_Reset forget these too. */
void TM_AddSensitiveAttribute(CK_ATTRIBUTE_TYPE type, CK_OBJECT_CLASS objectClass);
/* A module that cannot read more than one attribute at a time: with rv not CKR_OK, every
 * C_GetAttributeValue whose template holds more than one attribute answers rv, nothing filled in
 * (ulValueLen untouched); templates of one attribute are answered as usual. CKR_OK (and TM_Reset)
 * ends it. */
void TM_RefuseCombinedReads(CK_RV rv);

/* ---- Pace: a slow card, the holder at the PIN pad, a hung reader ------------------------------ */
/* The waits below hold none of the module's state: while a call waits, calls from other threads
 * and the TM_ functions go on. The card answers one call at a time, though: the latency, delays and
 * pad waits of calls from several threads follow one another. */
/* Every C_ and KX_ call (C_GetFunctionList, C_Initialize and C_Finalize included) waits this long
 * before it is carried out. 0: no wait. */
void TM_SetLatency(unsigned long microsPerCall);
/* Calls of `function` (for example "C_GenerateKeyPair") wait this long more, after the latency.
 * 0: no longer than the others. */
void TM_SetFunctionDelay(const char *function, unsigned long micros);
/* A PIN taken from the pad (or a code the pad answers) comes this long after the call asked for
 * it: the holder typing. An empty pad queue answers at once. */
void TM_SetPadWait(unsigned long millis);
/* The next call of `function` stops as it comes in until TM_ReleaseHang is called from another
 * thread: a hung reader. Other calls are not held. NULL or "": no hang, and a call hung now goes
 * on. */
void TM_SetHang(const char *function);
/* A call hung now goes on; a hang set but not reached yet is dropped. */
void TM_ReleaseHang(void);

/* ---- Threads -------------------------------------------------------------------------------- */
/* The most calls inside the module at the same moment (from coming in, waits included, until
 * answered) since the last TM_Reset or TM_JournalClear: 1 when calls never overlapped, 0 without
 * calls. Every journal entry names the thread that made the call. */
unsigned long TM_MaxConcurrentCalls(void);

/* ---- Call journal ---------------------------------------------------------------------------- */
#define TM_MAX_ATTRS 32
#define TM_MAX_VALUE 64
typedef struct TmAttr {
    CK_ATTRIBUTE_TYPE type;
    CK_ULONG length;           /* ulValueLen as the caller passed it (templates) */
    int valueNull;             /* pValue was NULL */
    unsigned char value[TM_MAX_VALUE]; /* first bytes of the value (input templates only) */
} TmAttr;

typedef struct TmCall {
    char function[32];         /* "C_Login", "KX_SetPIN", ... */
    unsigned long thread;      /* the OS thread ID (gettid) of the thread that made the call */
    CK_RV rv;                  /* what the module answered */
    CK_SLOT_ID slot;           /* slot ID as the caller passed it, else CK_UNAVAILABLE_INFORMATION */
    CK_SESSION_HANDLE session;
    CK_USER_TYPE userType;     /* C_Login, KX_Login */
    int pinNull;               /* C_Login, KX_Login, C_InitPIN, C_InitToken (SO PIN), C_SetPIN/KX_SetPIN (old PIN) */
    CK_ULONG pinLen;
    unsigned char pin[TM_MAX_VALUE];
    int newPinNull;            /* C_SetPIN/KX_SetPIN new PIN */
    CK_ULONG newPinLen;
    unsigned char newPin[TM_MAX_VALUE];
    unsigned char label[32];   /* C_InitToken: the 32-byte label field as passed */
    CK_FLAGS flags;            /* C_OpenSession */
    CK_OBJECT_HANDLE object;   /* C_GetAttributeValue, C_SetAttributeValue, C_DestroyObject; C_SignInit: the key */
    CK_MECHANISM_TYPE mechanism; /* C_GenerateKeyPair, C_GetMechanismInfo, C_SignInit */
    CK_ULONG attrCount;        /* template: C_CreateObject, C_FindObjectsInit, C_GetAttributeValue,
                                  C_SetAttributeValue, C_GenerateKeyPair (public then private) */
    CK_ULONG publicAttrCount;  /* C_GenerateKeyPair: attrs[0..publicAttrCount) is the public template */
    TmAttr attrs[TM_MAX_ATTRS];
} TmCall;

unsigned long TM_JournalSize(void);
int TM_JournalGet(unsigned long index, TmCall *out); /* 1 when filled, 0 when out of range */
/* Full value of attribute attrIndex of entry index: copies min(capacity, length) bytes, returns the
 * full length (0 when absent). */
unsigned long TM_JournalValue(unsigned long index, unsigned long attrIndex, void *buffer, unsigned long capacity);
void TM_JournalClear(void);

#ifdef __cplusplus
}
#endif

#endif
