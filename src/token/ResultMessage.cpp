/*
 * Turns a numeric result code into translated text, and that text into a ready-made error box. A
 * constant table pairs codes with English texts, both the PKCS#11 codes and the program's own from
 * 1001 up. ResultMessage bisects that table and translates the text it finds, and ResultError
 * wraps the outcome in a Message, which its caller still has to show. Nothing here changes at run
 * time, so calls depend only on the code and on the language in use.
 */
#include "token/ResultMessage.h"

#include <wx/intl.h>

#include <algorithm>
#include <iterator>

namespace {

// One table row. The text is the untranslated English, which also serves as the key into the
// translation catalogue: rewording it here loses its translation until the catalogues follow.
struct CodeText {
    CK_RV code;
    // wxTRANSLATE only marks the literal for extraction and leaves it as it is, which lets the
    // table be a compile-time constant.
    const char* text;
};

// Sorted by code, so that a lookup can bisect.
constexpr CodeText kTexts[] = {
    {0x1, wxTRANSLATE("Action cancelled by user")},
    {0x2, wxTRANSLATE("Host memory error")},
    {0x3, wxTRANSLATE("Invalid slot ID")},
    {0x5, wxTRANSLATE("General Error")},
    {0x6, wxTRANSLATE("Function failed")},
    {0x7, wxTRANSLATE("Invalid arguments")},
    {0x8, wxTRANSLATE("No event")},
    {0x9, wxTRANSLATE("Need to create threads")},
    {0xA, wxTRANSLATE("Cannot lock")},
    {0x10, wxTRANSLATE("Attribute read only")},
    {0x11, wxTRANSLATE("Attribute sensitive")},
    {0x12, wxTRANSLATE("Attribute type invalid")},
    {0x13, wxTRANSLATE("Attribute value invalid")},
    {0x20, wxTRANSLATE("Data invalid")},
    {0x21, wxTRANSLATE("Data len range")},
    {0x30, wxTRANSLATE("Device error")},
    {0x31, wxTRANSLATE("Device memory")},
    {0x32, wxTRANSLATE("Device removed")},
    {0x40, wxTRANSLATE("Encrypted data invalid")},
    {0x41, wxTRANSLATE("Encrypted data len range")},
    {0x50, wxTRANSLATE("Function canceled")},
    {0x51, wxTRANSLATE("Function not parallel")},
    {0x54, wxTRANSLATE("Function not supported")},
    {0x60, wxTRANSLATE("Key handle invalid")},
    {0x62, wxTRANSLATE("Key size range")},
    {0x63, wxTRANSLATE("Key type inconsistent")},
    {0x64, wxTRANSLATE("Key not needed")},
    {0x65, wxTRANSLATE("Key changed")},
    {0x66, wxTRANSLATE("Key needed")},
    {0x67, wxTRANSLATE("Key indigestible")},
    {0x68, wxTRANSLATE("Key function not permitted")},
    {0x69, wxTRANSLATE("Key not wrappable")},
    {0x6A, wxTRANSLATE("Key unextractable")},
    {0x70, wxTRANSLATE("Mechanism invalid")},
    {0x71, wxTRANSLATE("Mechanism param invalid")},
    {0x82, wxTRANSLATE("Object handle invalid")},
    {0x90, wxTRANSLATE("Operation active")},
    {0x91, wxTRANSLATE("Operation not initialized")},
    {0xA0, wxTRANSLATE("The password (PIN) is incorrect.\nConsecutive incorrect attempts will lock the Smartcard.")},
    {0xA1, wxTRANSLATE("The provided PIN is invalid")},
    {0xA2, wxTRANSLATE("Invalid PIN length")},
    {0xA3, wxTRANSLATE("PIN expired")},
    {0xA4, wxTRANSLATE("PIN locked")},
    {0xB0, wxTRANSLATE("Session closed")},
    {0xB1, wxTRANSLATE("Session count")},
    {0xB3, wxTRANSLATE("Session handle invalid")},
    {0xB4, wxTRANSLATE("Session parallel not supported")},
    {0xB5, wxTRANSLATE("Session read only")},
    {0xB6, wxTRANSLATE("Session exists")},
    {0xB7, wxTRANSLATE("Read-only session exists")},
    {0xB8, wxTRANSLATE("Read/write SO session exists")},
    {0xC0, wxTRANSLATE("Signature invalid")},
    {0xC1, wxTRANSLATE("Signature len range")},
    {0xD0, wxTRANSLATE("Incomplete template")},
    {0xD1, wxTRANSLATE("Inconsistent template")},
    {0xE0, wxTRANSLATE("No PKCS#11 token present")},
    {0xE1, wxTRANSLATE("PKCS#11 token not recognized")},
    {0xE2, wxTRANSLATE("Token write protected")},
    {0xF0, wxTRANSLATE("Unwrapping key handle invalid")},
    {0xF1, wxTRANSLATE("Unwrapping key size range")},
    {0xF2, wxTRANSLATE("Unwrapping key type inconsistent")},
    {0x100, wxTRANSLATE("User already logged in")},
    {0x101, wxTRANSLATE("User not logged in")},
    {0x102, wxTRANSLATE("User pin not initialized")},
    {0x103, wxTRANSLATE("User type invalid")},
    {0x104, wxTRANSLATE("User another is already logged in")},
    {0x105, wxTRANSLATE("User too many types")},
    {0x110, wxTRANSLATE("Wrapped key invalid")},
    {0x112, wxTRANSLATE("Wrapped key len range")},
    {0x113, wxTRANSLATE("Wrapping key handle invalid")},
    {0x114, wxTRANSLATE("Wrapping key size range")},
    {0x115, wxTRANSLATE("Wrapping key type inconsistent")},
    {0x120, wxTRANSLATE("Random seed not supported")},
    {0x121, wxTRANSLATE("Random no rng")},
    {0x130, wxTRANSLATE("Domain params invalid")},
    {0x150, wxTRANSLATE("Buffer too small")},
    {0x160, wxTRANSLATE("Saved state invalid")},
    {0x170, wxTRANSLATE("Information sensitive")},
    {0x180, wxTRANSLATE("State unsaveable")},
    {0x190, wxTRANSLATE("Cryptoki not initialized")},
    {0x191, wxTRANSLATE("Cryptoki already initialized")},
    {0x1A0, wxTRANSLATE("Mutex bad")},
    {0x1A1, wxTRANSLATE("Mutex not locked")},
    {1001, wxTRANSLATE("Both User and Signature PINs have been locked. Please proceed to City Hall to unlock your card.")},
    {1002, wxTRANSLATE("Your Signature PIN has been locked. Please proceed to City Hall to unlock your card.")},
    {1003, wxTRANSLATE("Your user PIN has been locked. Please contact your Administrator or unlock your PIN using your PUK")},
    {1025, wxTRANSLATE("Unable to load PKCS#11 module")},
    {1026, wxTRANSLATE("Already loaded module for PKCS11 context")},
    {1027, wxTRANSLATE("Symbol not found in PKCS#11 module")},
    {1028, wxTRANSLATE("Not supported")},
    {1029, wxTRANSLATE("No session open")},
    {0x80000000, wxTRANSLATE("Vendor defined")},
};

// A row added out of order stops the build here instead of making some lookups miss. Hex and
// decimal rows are compared by value: 1001 is 0x3E9, so it belongs after 0x1A1. Two equal codes
// would pass this check, and the lookup would then use the first.
static_assert(std::is_sorted(std::begin(kTexts), std::end(kTexts),
                             [](const CodeText& a, const CodeText& b) { return a.code < b.code; }));

} // namespace

wxString ResultMessage(CK_RV code)
{
    // Yields the first row whose code is not less than the one asked for, which need not be an
    // exact match: 0x4 has no row and lands on the one for 0x5.
    auto found = std::lower_bound(std::begin(kTexts), std::end(kTexts), code,
                                  [](const CodeText& entry, CK_RV value) { return entry.code < value; });
    // The end test must come first, as a code above 0x80000000 lands past the last row, which must
    // not be read. CKR_OK (0) has no row either and gets the fallback text.
    if (found == std::end(kTexts) || found->code != code)
        return wxGetTranslation("CKR_GENERAL_ERROR");
    // Translated at each call, so the text follows the language set at that moment; without a
    // catalogue entry the English comes back.
    return wxGetTranslation(found->text);
}

// Success is not filtered out: CKR_OK would give an error box too, so callers check the code
// first.
Message ResultError(CK_RV code)
{
    return {ResultMessage(code), _("Tavro Manager - Error"), MessageIcon::Error};
}
