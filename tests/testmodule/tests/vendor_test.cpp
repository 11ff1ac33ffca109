// The vendor functions (signature PIN) and what each build variant exports.
#include "module_fixture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <dlfcn.h>

namespace tlxtest::tests {
namespace {

// Exercises the signature PIN and the vendor token record through function pointers taken from the
// loaded test module, then checks what differently built modules export and write. The first
// fixture opens a session on one token's slot; its tests set locks, PINs and pad answers through
// the module's control calls and watch how the vendor functions react. The parameterised suites
// instead load a module from the path in their case table. There C_Initialize has to precede the
// slot search, and the module's state is per loaded module, so each test builds its own TestModule
// object.
class VendorFunctions : public OneTokenTest {
protected:
    void SetUp() override {
        OneTokenTest::SetUp();
        session = OpenSession(slot);
        // A fatal failure in SetUp keeps the test body from running, so no test calls through a
        // null pointer.
        ASSERT_NE(nullptr, kxLogin);
        ASSERT_NE(nullptr, kxSetPin);
        ASSERT_NE(nullptr, kxTokenInfo);
    }
    // A null pin goes out as a null pointer with length 0, the form that is answered from the PIN
    // pad once the protected path is on. Otherwise the length excludes the terminating zero.
    CK_RV SignatureLogin(const char* pin) const {
        return pin == nullptr ? kxLogin(session, CKU_USER, nullptr, 0)
                              : kxLogin(session, CKU_USER, Utf8(pin), std::strlen(pin));
    }
    // EXPECT_ is used because ASSERT_ cannot stand in a function that returns a value. If the call
    // fails, the caller gets whatever the zeroed record holds by then.
    KxTokenInfo VendorInfo() const {
        KxTokenInfo info{};
        EXPECT_EQ(CKR_OK, kxTokenInfo(slot, &info));
        return info;
    }

    CK_SESSION_HANDLE session = 0;
    // These initialisers run while the fixture is constructed, before SetUp, so module has to be
    // usable by then.
    KX_LoginFn kxLogin = module.KxLogin();
    KX_SetPINFn kxSetPin = module.KxSetPin();
    KX_GetTokenInfoFn kxTokenInfo = module.KxGetTokenInfo();
};

TEST_F(VendorFunctions, SignatureLoginChecksTheSignaturePin) {
    EXPECT_EQ(CKR_PIN_INCORRECT, SignatureLogin("0000"));
    EXPECT_EQ(CKR_PIN_INCORRECT, SignatureLogin(kUserPin));
    EXPECT_EQ(CKR_OK, SignatureLogin(kSignaturePin));
    EXPECT_EQ(CKR_USER_ALREADY_LOGGED_IN, SignatureLogin(kSignaturePin));
    // The session is already logged in and the PIN is right, yet the user type decides the answer;
    // likewise the unknown handle in the next call.
    EXPECT_EQ(CKR_USER_TYPE_INVALID, kxLogin(session, CKU_SO, Utf8(kSignaturePin), 4));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, kxLogin(session + 100, CKU_USER, Utf8(kSignaturePin), 4));
}

TEST_F(VendorFunctions, SignatureLoginShowsAsAUserSession) {
    ASSERT_EQ(CKR_OK, SignatureLogin(kSignaturePin));
    CK_SESSION_INFO info{};
    ASSERT_EQ(CKR_OK, f->C_GetSessionInfo(session, &info));
    // C_Login was never called and no signature user PIN is set, so this state comes from the
    // module's own mark on the session.
    EXPECT_EQ(CKS_RW_USER_FUNCTIONS, info.state);
}

TEST_F(VendorFunctions, LogoutEndsTheSignatureLogin) {
    ASSERT_EQ(CKR_OK, SignatureLogin(kSignaturePin));
    EXPECT_EQ(CKR_OK, f->C_Logout(session));
    CK_SESSION_INFO info{};
    ASSERT_EQ(CKR_OK, f->C_GetSessionInfo(session, &info));
    EXPECT_EQ(CKS_RW_PUBLIC_SESSION, info.state);
    // CKR_OK instead of CKR_USER_ALREADY_LOGGED_IN shows that the logout cleared the mark.
    EXPECT_EQ(CKR_OK, SignatureLogin(kSignaturePin));
}

TEST_F(VendorFunctions, SignatureUserPinOpensPrivateObjects) {
    tavro::test::TokenContent(f, slot, kUserPin).AddKeyPair({"Key", {1}});
    // Without this PIN, KX_Login would only mark the session and SoftHSM would keep the private
    // key hidden from the search.
    module.SetSignatureUserPin(std::string(kUserPin));
    ASSERT_EQ(CKR_OK, SignatureLogin(kSignaturePin));
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE byClass{CKA_CLASS, &privateClass, sizeof privateClass};
    ASSERT_EQ(CKR_OK, f->C_FindObjectsInit(session, &byClass, 1));
    // Room for four handles lets a surplus key show up as a count above 1 instead of being cut
    // off.
    CK_OBJECT_HANDLE found[4];
    CK_ULONG count = 0;
    EXPECT_EQ(CKR_OK, f->C_FindObjects(session, found, 4, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(CKR_OK, f->C_FindObjectsFinal(session));
}

// With a limit of 2, the first wrong PIN raises the final-try flag and the second sets the lock.
// The right PIN is then refused too, while the user PIN, counted separately, still logs in.
TEST_F(VendorFunctions, SignaturePinLocksOnItsOwn) {
    module.SetLockAfter(2);
    EXPECT_EQ(CKR_PIN_INCORRECT, SignatureLogin("0000"));
    EXPECT_EQ(0u, VendorInfo().flags & CKF_USER_PIN_LOCKED);
    EXPECT_NE(0u, VendorInfo().flags & CKF_USER_PIN_FINAL_TRY);
    EXPECT_EQ(CKR_PIN_INCORRECT, SignatureLogin("0000"));
    EXPECT_NE(0u, VendorInfo().flags & CKF_USER_PIN_LOCKED);
    EXPECT_EQ(0u, TokenInfo(slot).flags & CKF_USER_PIN_LOCKED);  // the user PIN is not locked
    EXPECT_EQ(CKR_PIN_LOCKED, SignatureLogin(kSignaturePin));
    EXPECT_EQ(CKR_OK, Login(session, CKU_USER, kUserPin));
}

TEST_F(VendorFunctions, UserPinLockDoesNotShowInTheVendorRecord) {
    module.SetPinLocked(CKU_USER, true);
    // The same flag bit means the user PIN in CK_TOKEN_INFO but the signature PIN here, so locking
    // CKU_USER must leave it clear.
    EXPECT_EQ(0u, VendorInfo().flags & CKF_USER_PIN_LOCKED);
    module.SetPinLocked(TM_SIGNATURE_PIN, true);
    EXPECT_NE(0u, VendorInfo().flags & CKF_USER_PIN_LOCKED);
    EXPECT_EQ(CKR_PIN_LOCKED, SignatureLogin(kSignaturePin));
}

TEST_F(VendorFunctions, VendorRecordMirrorsTheTokenInfo) {
    module.SetFreePublicMemory(30000);
    const CK_TOKEN_INFO standard = TokenInfo(slot);
    const KxTokenInfo vendor = VendorInfo();
    // Raw bytes are compared so that the layout itself is tested. Label, manufacturer and model
    // take 32 + 32 + 16 = 80 bytes, which puts the serial number at 80 and the flags at 96. Eleven
    // 4-byte numbers and two 2-byte versions follow: 96 + 44 + 4 = 144 for the time.
    unsigned char raw[sizeof vendor];
    std::memcpy(raw, &vendor, sizeof raw);
    EXPECT_EQ(0, std::memcmp(raw, standard.label, 32));
    EXPECT_EQ(0, std::memcmp(raw + 80, standard.serialNumber, 16));
    std::uint32_t flags = 0;
    std::memcpy(&flags, raw + 96, sizeof flags);
    EXPECT_EQ(standard.flags & CKF_TOKEN_INITIALIZED, flags & CKF_TOKEN_INITIALIZED);
    EXPECT_EQ(30000u, vendor.ulFreePublicMemory);
    // An unavailable amount is all ones in CK_ULONG and has to stay all ones in the 32-bit field.
    EXPECT_EQ(0xFFFFFFFFu, vendor.ulFreePrivateMemory);
    EXPECT_EQ(0, std::memcmp(raw + 144, standard.utcTime, 16));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, kxTokenInfo(slot, nullptr));
}

TEST_F(VendorFunctions, SetPinChangesTheSignaturePin) {
    EXPECT_EQ(CKR_PIN_INCORRECT, kxSetPin(session, Utf8("0000"), 4, Utf8("1357"), 4));
    EXPECT_EQ(CKR_PIN_LEN_RANGE, kxSetPin(session, Utf8(kSignaturePin), 4, Utf8("13"), 2));
    // The old PIN is still accepted here, so neither refused call above changed it.
    EXPECT_EQ(CKR_OK, kxSetPin(session, Utf8(kSignaturePin), 4, Utf8("1357"), 4));
    EXPECT_EQ(CKR_PIN_INCORRECT, SignatureLogin(kSignaturePin));
    EXPECT_EQ(CKR_OK, SignatureLogin("1357"));
}

TEST_F(VendorFunctions, SetPinWrongOldPinCountsTowardsTheLock) {
    // With a limit of 1, a single wrong old PIN locks at once, and the right one is refused in the
    // next call.
    module.SetLockAfter(1);
    EXPECT_EQ(CKR_PIN_INCORRECT, kxSetPin(session, Utf8("0000"), 4, Utf8("1357"), 4));
    EXPECT_EQ(CKR_PIN_LOCKED, kxSetPin(session, Utf8(kSignaturePin), 4, Utf8("1357"), 4));
}

TEST_F(VendorFunctions, PadServesTheSignaturePin) {
    module.SetProtectedPath(true);
    // The queue is served in order, one entry per PIN asked for: the first login gets the cancel,
    // the second the PIN. KX_SetPIN takes two entries, old PIN then new, so its second call finds
    // the queue empty and fails.
    module.PadPushResult(CKR_CANCEL);
    module.PadPushPin(kSignaturePin);
    EXPECT_EQ(CKR_CANCEL, SignatureLogin(nullptr));
    EXPECT_EQ(CKR_OK, SignatureLogin(nullptr));
    module.PadPushPin(kSignaturePin);
    module.PadPushPin("8642");
    EXPECT_EQ(CKR_OK, kxSetPin(session, nullptr, 0, nullptr, 0));
    EXPECT_EQ(CKR_FUNCTION_FAILED, kxSetPin(session, nullptr, 0, nullptr, 0));
}

TEST_F(VendorFunctions, SignaturePinSetByTheTest) {
    module.SetSignaturePin("24680");
    EXPECT_EQ(CKR_OK, kxLogin(session, CKU_USER, Utf8("24680"), 5));
}

// One module build and what it is expected to offer; the flags are compared with symbol lookups
// and with the function list.
struct VariantCase {
    const char* name;
    const char* path;
    bool standardNames;  // C_ functions exported by name
    bool kxLogin;
    bool kxSetPin;
    bool kxTokenInfo;
    bool initToken;  // C_InitToken exported and in the function list
};

class Variants : public ::testing::TestWithParam<VariantCase> {
protected:
    // As a fixture member, the store outlives every TestModule created inside a test body.
    tavro::test::SoftHsmStore store;
};

TEST_P(Variants, ExportWhatTheyOffer) {
    const VariantCase& c = GetParam();
    tavro::test::TestModule variant(c.path);
    EXPECT_EQ(c.standardNames, variant.Symbol("C_Initialize") != nullptr);
    EXPECT_EQ(c.standardNames, variant.Symbol("C_GenerateKeyPair") != nullptr);
    // Export by name needs both flags. The "fl" build has C_InitToken in its list but not as a
    // symbol, while "incomplete" exports other C_ names and lacks this one in both places.
    EXPECT_EQ(c.standardNames && c.initToken, variant.Symbol("C_InitToken") != nullptr);
    EXPECT_NE(nullptr, variant.Symbol("C_GetFunctionList"));
    EXPECT_EQ(c.kxLogin, variant.Symbol("KX_Login") != nullptr);
    EXPECT_EQ(c.kxSetPin, variant.Symbol("KX_SetPIN") != nullptr);
    EXPECT_EQ(c.kxTokenInfo, variant.Symbol("KX_GetTokenInfo") != nullptr);
    EXPECT_NE(nullptr, variant.Symbol("TM_JournalGet"));
    EXPECT_EQ(nullptr, variant.Symbol("_ZN7tlxtest9TheModuleEv"));  // nothing internal
    EXPECT_EQ(c.initToken, variant.Functions()->C_InitToken != nullptr);
    EXPECT_NE(nullptr, variant.Functions()->C_Login);
    EXPECT_NE(nullptr, variant.Functions()->C_WaitForSlotEvent);
}

// Every variant works through its function list, and can be unloaded and loaded again.
TEST_P(Variants, WorkThroughTheirFunctionList) {
    store.InitToken("Alpha", kSoPin, kUserPin);
    for (int round = 0; round < 2; ++round) {
        // Local to the loop body, so it is destroyed before the next round constructs it again
        // from the same path.
        tavro::test::TestModule variant(GetParam().path);
        CK_FUNCTION_LIST_PTR functions = variant.Functions();
        ASSERT_EQ(CKR_OK, functions->C_Initialize(nullptr));
        const std::optional<CK_SLOT_ID> slot = tavro::test::TokenContent::FindSlot(functions, "Alpha");
        ASSERT_TRUE(slot.has_value());
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        EXPECT_EQ(CKR_OK, functions->C_OpenSession(*slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
        EXPECT_EQ(CKR_OK, functions->C_Login(session, CKU_USER, Utf8(kUserPin), 4));
        // C_Finalize also ends the open session and its login; the second round depends on that to
        // log in afresh.
        EXPECT_EQ(CKR_OK, functions->C_Finalize(nullptr));
    }
}

// The last argument names each test after its case, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    All, Variants,
    ::testing::Values(VariantCase{"tlxtest", TLXTEST_MODULE_PATH, true, true, true, true, true},
                      VariantCase{"nokx", TLXTEST_NOKX_PATH, true, false, false, false, true},
                      VariantCase{"kxlogin", TLXTEST_KXLOGIN_PATH, true, true, false, true, true},
                      VariantCase{"kxnative", TLXTEST_KXNATIVE_PATH, true, true, true, true, true},
                      VariantCase{"fl", TLXTEST_FL_PATH, false, false, false, false, true},
                      VariantCase{"incomplete", TLXTEST_INCOMPLETE_PATH, true, false, false, false, false}),
    [](const ::testing::TestParamInfo<VariantCase>& info) { return std::string(info.param.name); });

// Expected shape of the record. Packed: 160 bytes with the time at 144. Native on 64-bit Linux:
// eleven 8-byte numbers from 96 and 4 bytes of versions put the time at 188; it ends at 204 and
// padding brings the size to 208.
struct RecordCase {
    const char* name;
    const char* path;
    std::size_t size;           // bytes KX_GetTokenInfo writes
    std::size_t flagsSize;      // width of its flags field at offset 96
    std::size_t utcTimeOffset;  // its last field
};

class VendorRecords : public ModuleTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(VendorRecords, WriteTheirWholeRecordAndNothingBeyond) {
    const RecordCase& c = GetParam();
    AddToken("Alpha");
    tavro::test::TestModule variant(c.path);
    CK_FUNCTION_LIST_PTR functions = variant.Functions();
    ASSERT_EQ(CKR_OK, functions->C_Initialize(nullptr));
    const std::optional<CK_SLOT_ID> slot = tavro::test::TokenContent::FindSlot(functions, "Alpha");
    ASSERT_TRUE(slot.has_value());
    // Makes the vendor flags differ from the standard ones by exactly one bit, which the last
    // check adds back.
    variant.SetPinLocked(TM_SIGNATURE_PIN, true);
    CK_TOKEN_INFO standard{};
    ASSERT_EQ(CKR_OK, functions->C_GetTokenInfo(*slot, &standard));
    std::array<unsigned char, 256> raw;
    // The fill pattern reveals stray writes: of 256 bytes, the last 96 must stay untouched for the
    // packed record and the last 48 for the native one.
    raw.fill(0xAA);
    EXPECT_EQ(CKR_OK, variant.KxGetTokenInfo()(*slot, raw.data()));
    // The lock set above would outlive C_Finalize for as long as the module stays loaded.
    variant.Reset();
    EXPECT_EQ(CKR_OK, functions->C_Finalize(nullptr));

    EXPECT_TRUE(std::all_of(raw.begin() + c.size, raw.end(), [](unsigned char byte) { return byte == 0xAA; }));
    EXPECT_EQ(0, std::memcmp(raw.data() + c.utcTimeOffset, standard.utcTime, sizeof standard.utcTime));
    CK_FLAGS flags = 0;  // little-endian: a caller reading 32 bits at 96 gets the low half of either
    // Copies 4 or 8 bytes into a zeroed CK_FLAGS, so the upper half is zero for the packed record
    // and one comparison serves both.
    std::memcpy(&flags, raw.data() + 96, c.flagsSize);
    EXPECT_EQ(standard.flags | CKF_USER_PIN_LOCKED, flags);
}

INSTANTIATE_TEST_SUITE_P(
    Both, VendorRecords,
    ::testing::Values(RecordCase{"packed", TLXTEST_MODULE_PATH, sizeof(KxTokenInfo), 4, offsetof(KxTokenInfo, utcTime)},
                      RecordCase{"native", TLXTEST_KXNATIVE_PATH, sizeof(CK_TOKEN_INFO), sizeof(CK_FLAGS),
                                 offsetof(CK_TOKEN_INFO, utcTime)}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tlxtest::tests
