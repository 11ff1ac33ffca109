/*
 * Checks ResultMessage, which turns a CK_RV into the text shown to the user, against a table of
 * expected wordings. One test walks the table row by row; another sweeps whole ranges of numbers
 * and uses the same table to decide which codes must give the fallback "CKR_GENERAL_ERROR". The
 * last three name single codes directly and do not consult the table. The table is constant and no
 * test changes anything, so the tests can run in any order.
 */
#include "token/ResultMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// One row of the table. The text is held as UTF-8 bytes and has to be decoded with FromUTF8 before
// it is compared with a wxString.
struct CodeText {
    CK_RV code;
    const char* text;
};

// Every code with a text of its own, and the text the user must see.
const CodeText kExpected[] = {
    {0x1, "Action cancelled by user"},
    {0x2, "Host memory error"},
    {0x3, "Invalid slot ID"},
    {0x5, "General Error"},
    {0x6, "Function failed"},
    {0x7, "Invalid arguments"},
    {0x8, "No event"},
    {0x9, "Need to create threads"},
    {0xA, "Cannot lock"},
    {0x10, "Attribute read only"},
    {0x11, "Attribute sensitive"},
    {0x12, "Attribute type invalid"},
    {0x13, "Attribute value invalid"},
    {0x20, "Data invalid"},
    {0x21, "Data len range"},
    {0x30, "Device error"},
    {0x31, "Device memory"},
    {0x32, "Device removed"},
    {0x40, "Encrypted data invalid"},
    {0x41, "Encrypted data len range"},
    {0x50, "Function canceled"},
    {0x51, "Function not parallel"},
    {0x54, "Function not supported"},
    {0x60, "Key handle invalid"},
    {0x62, "Key size range"},
    {0x63, "Key type inconsistent"},
    {0x64, "Key not needed"},
    {0x65, "Key changed"},
    {0x66, "Key needed"},
    {0x67, "Key indigestible"},
    {0x68, "Key function not permitted"},
    {0x69, "Key not wrappable"},
    {0x6A, "Key unextractable"},
    {0x70, "Mechanism invalid"},
    {0x71, "Mechanism param invalid"},
    {0x82, "Object handle invalid"},
    {0x90, "Operation active"},
    {0x91, "Operation not initialized"},
    {0xA0, "The password (PIN) is incorrect.\nConsecutive incorrect attempts will lock the Smartcard."},
    {0xA1, "The provided PIN is invalid"},
    {0xA2, "Invalid PIN length"},
    {0xA3, "PIN expired"},
    {0xA4, "PIN locked"},
    {0xB0, "Session closed"},
    {0xB1, "Session count"},
    {0xB3, "Session handle invalid"},
    {0xB4, "Session parallel not supported"},
    {0xB5, "Session read only"},
    {0xB6, "Session exists"},
    {0xB7, "Read-only session exists"},
    {0xB8, "Read/write SO session exists"},
    {0xC0, "Signature invalid"},
    {0xC1, "Signature len range"},
    {0xD0, "Incomplete template"},
    {0xD1, "Inconsistent template"},
    {0xE0, "No PKCS#11 token present"},
    {0xE1, "PKCS#11 token not recognized"},
    {0xE2, "Token write protected"},
    {0xF0, "Unwrapping key handle invalid"},
    {0xF1, "Unwrapping key size range"},
    {0xF2, "Unwrapping key type inconsistent"},
    {0x100, "User already logged in"},
    {0x101, "User not logged in"},
    {0x102, "User pin not initialized"},
    {0x103, "User type invalid"},
    {0x104, "User another is already logged in"},
    {0x105, "User too many types"},
    {0x110, "Wrapped key invalid"},
    {0x112, "Wrapped key len range"},
    {0x113, "Wrapping key handle invalid"},
    {0x114, "Wrapping key size range"},
    {0x115, "Wrapping key type inconsistent"},
    {0x120, "Random seed not supported"},
    {0x121, "Random no rng"},
    {0x130, "Domain params invalid"},
    {0x150, "Buffer too small"},
    {0x160, "Saved state invalid"},
    {0x170, "Information sensitive"},
    {0x180, "State unsaveable"},
    {0x190, "Cryptoki not initialized"},
    {0x191, "Cryptoki already initialized"},
    {0x1A0, "Mutex bad"},
    {0x1A1, "Mutex not locked"},
    {1001, "Both User and Signature PINs have been locked. Please proceed to City Hall to unlock your card."},
    {1002, "Your Signature PIN has been locked. Please proceed to City Hall to unlock your card."},
    {1003, "Your user PIN has been locked. Please contact your Administrator or unlock your PIN using your PUK"},
    {1025, "Unable to load PKCS#11 module"},
    {1026, "Already loaded module for PKCS11 context"},
    {1027, "Symbol not found in PKCS#11 module"},
    {1028, "Not supported"},
    {1029, "No session open"},
    {0x80000000, "Vendor defined"},
};

// The fallback text is not the text of 0x5: that code has its own row, "General Error", while a
// code without a row gives "CKR_GENERAL_ERROR".
TEST(ResultMessage, EveryListedCodeHasItsText)
{
    // EXPECT_EQ does not stop the loop, so one run reports each wrong row. The message prints the
    // code in hexadecimal even where the table has it in decimal: 1001 appears as 0x3e9.
    for (const CodeText& row : kExpected)
        EXPECT_EQ(ResultMessage(row.code), wxString::FromUTF8(row.text)) << "code 0x" << std::hex << row.code;
}

// Guards against a text being added to ResultMessage without a row in kExpected: such a code
// counts as unlisted here and fails, because its text is no longer the fallback.
TEST(ResultMessage, NoCodeBeyondTheListedOnesHasATextOfItsOwn)
{
    // Every code of the standard's range, this program's range and the vendor range's start.
    const std::pair<CK_RV, CK_RV> ranges[] = {{0, 0x1000}, {1000, 1100}, {0x80000000ul, 0x80001000ul}};
    // The end of a range is left out, so the first one runs from 0 to 0xFFF. The second, 1000 to
    // 1099, lies inside it; checking a code twice does no harm, as each is judged by itself.
    for (const auto& [first, last] : ranges) {
        for (CK_RV code = first; code < last; ++code) {
            // A plain search from the start, so the rows of kExpected need not be sorted.
            const bool listed = std::any_of(std::begin(kExpected), std::end(kExpected),
                                            [&](const CodeText& row) { return row.code == code; });
            // Listed codes are skipped, since the test above has already compared them with their
            // own texts. For example 0x4 lies in the gap between 0x3 and 0x5 and must give the
            // fallback.
            if (!listed) {
                EXPECT_EQ(ResultMessage(code), "CKR_GENERAL_ERROR") << "code 0x" << std::hex << code;
            }
        }
    }
}

TEST(ResultMessage, UnlistedCodesAreGeneralError)
{
    // Picked mostly from the edges of listed groups: 1000 and 1004 enclose 1001 to 1003, and 1024
    // and 1030 enclose 1025 to 1029. CKR_OK is here because success has no text either. The last
    // two values lie above the end of the sweep, 0x80001000, so only this test reaches them.
    const CK_RV unlisted[] = {CKR_OK, 0x4, 0xB, 0x1B, 0x83, 0x200, 1000, 1004, 1024, 1030,
                               CKR_VENDOR_DEFINED + 1, 0xFFFFFFFFul, 0x8010002Eul};
    for (CK_RV code : unlisted)
        EXPECT_EQ(ResultMessage(code), "CKR_GENERAL_ERROR") << "code 0x" << std::hex << code;
}

TEST(ResultMessage, WrongPinTextHasTwoLines)
{
    // Without a line break BeforeFirst would return the whole text and AfterFirst an empty one, so
    // both checks would fail. AfterFirst returns everything behind the first break, so a third
    // line would be noticed too.
    const wxString text = ResultMessage(CKR_PIN_INCORRECT);
    EXPECT_EQ(text.BeforeFirst('\n'), "The password (PIN) is incorrect.");
    EXPECT_EQ(text.AfterFirst('\n'), "Consecutive incorrect attempts will lock the Smartcard.");
}

// Pins down that the vendor code is matched by equality: 0x80000000 has a text, and its neighbour
// 0x80000001, with the same top bit set, already gets the fallback.
TEST(ResultMessage, VendorBaseOnlyIsSingledOut)
{
    EXPECT_EQ(ResultMessage(CKR_VENDOR_DEFINED), "Vendor defined");
    EXPECT_EQ(ResultMessage(0x80000001ul), "CKR_GENERAL_ERROR");
}

} // namespace
