// Slots and token information in SoftHSM mode: pass-through, overrides, key generation, life cycle.
#include "module_fixture.h"

#include <cstring>
#include <vector>

namespace tlxtest::tests {
namespace {

// Checks that the test module passes on SoftHSM's slots and token information until a setting
// replaces part of them. A typical case makes a token, initialises, reads the value SoftHSM gives,
// changes it through module and reads it again through the PKCS#11 calls in f. The helper
// functions for key generation hand the module's return code back to the test, so refusals can be
// checked as well as successes. Tokens have to be made before Initialize to be seen, as the last
// test shows.
class SlotsAndTokenInfo : public ModuleTest {};

TEST_F(SlotsAndTokenInfo, PassesSoftHsmSlotsThrough) {
    AddToken("Alpha");
    AddToken("Beta");
    Initialize();
    EXPECT_EQ(3u, SlotList(true).size());  // SoftHSM's free slot counts as a token too
    EXPECT_EQ(3u, SlotList(false).size());
    EXPECT_EQ("Alpha", Trimmed(TokenInfo(SlotOf("Alpha")).label, 32));
}

TEST_F(SlotsAndTokenInfo, EachTestHasAFreshStore) {
    Initialize();
    const std::vector<CK_SLOT_ID> slots = SlotList(true);
    // The one slot is SoftHSM's free, uninitialised one; a token left by another test would add a
    // second. The check is fatal because slots[0] is read next.
    ASSERT_EQ(1u, slots.size());
    EXPECT_EQ(0u, TokenInfo(slots[0]).flags & CKF_TOKEN_INITIALIZED);
}

struct FieldCase {
    int field;
    std::string bytes;
    std::string expected;  // the whole field, blank padded
};

class TokenInfoFields : public ModuleTest, public ::testing::WithParamInterface<FieldCase> {};

// The text fields of CK_TOKEN_INFO are blank padded and have no terminating zero, so each string
// is built from the field's full size. The padding stays in the result and is compared too. Any
// field number other than the first three gives the serial number.
std::string FieldOf(const CK_TOKEN_INFO& info, int field) {
    switch (field) {
    case TM_FIELD_LABEL:
        return std::string(reinterpret_cast<const char*>(info.label), sizeof info.label);
    case TM_FIELD_MANUFACTURER:
        return std::string(reinterpret_cast<const char*>(info.manufacturerID), sizeof info.manufacturerID);
    case TM_FIELD_MODEL:
        return std::string(reinterpret_cast<const char*>(info.model), sizeof info.model);
    default:
        return std::string(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
    }
}

TEST_P(TokenInfoFields, AreReplacedPaddedAndCut) {
    AddToken("Alpha");
    Initialize();
    const CK_SLOT_ID slot = SlotOf("Alpha");
    // Read before the override is set, so that the last check can tell SoftHSM's own value from a
    // leftover of the replacement.
    const std::string original = FieldOf(TokenInfo(slot), GetParam().field);
    module.SetTokenInfoField(GetParam().field, GetParam().bytes);
    EXPECT_EQ(GetParam().expected, FieldOf(TokenInfo(slot), GetParam().field));
    module.RestoreTokenInfoField(GetParam().field);
    EXPECT_EQ(original, FieldOf(TokenInfo(slot), GetParam().field));
}

// The label and manufacturer fields are 32 bytes wide, the model and serial number 16. "Card"
// therefore gets 28 blanks and "Model 7" gets 9, while 40 bytes of label are cut to 32 and 20
// bytes of model to 16.
INSTANTIATE_TEST_SUITE_P(
    EveryField, TokenInfoFields,
    ::testing::Values(FieldCase{TM_FIELD_LABEL, "Card", "Card" + std::string(28, ' ')},
                      FieldCase{TM_FIELD_LABEL, std::string(40, 'x'), std::string(32, 'x')},
                      FieldCase{TM_FIELD_MANUFACTURER, "Maker", "Maker" + std::string(27, ' ')},
                      FieldCase{TM_FIELD_MODEL, "Model 7", "Model 7" + std::string(9, ' ')},
                      FieldCase{TM_FIELD_MODEL, std::string(20, 'm'), std::string(16, 'm')},
                      FieldCase{TM_FIELD_SERIAL, "0042", "0042" + std::string(12, ' ')},
                      FieldCase{TM_FIELD_SERIAL, "", std::string(16, ' ')}));

TEST_F(SlotsAndTokenInfo, OverridesFreeMemoryFirmwareAndProtectedPath) {
    AddToken("Alpha");
    Initialize();
    const CK_SLOT_ID slot = SlotOf("Alpha");
    // The starting values matter: without them the later checks could pass on what SoftHSM reports
    // anyway.
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, TokenInfo(slot).ulFreePublicMemory);
    EXPECT_EQ(0u, TokenInfo(slot).flags & CKF_PROTECTED_AUTHENTICATION_PATH);
    module.SetFreePublicMemory(30000);
    module.SetFirmwareVersion(1, 2);
    module.SetProtectedPath(true);
    // One record is read after all three settings, which shows that they apply together and do not
    // undo each other.
    const CK_TOKEN_INFO info = TokenInfo(slot);
    EXPECT_EQ(30000u, info.ulFreePublicMemory);
    EXPECT_EQ(1, info.firmwareVersion.major);
    EXPECT_EQ(2, info.firmwareVersion.minor);
    EXPECT_NE(0u, info.flags & CKF_PROTECTED_AUTHENTICATION_PATH);
    // This constant is not reported as an amount of memory: it ends the override, and SoftHSM's
    // own value, seen at the start, comes back.
    module.SetFreePublicMemory(CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, TokenInfo(slot).ulFreePublicMemory);
}

CK_MECHANISM_INFO KeygenInfo(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID slot,
                              CK_MECHANISM_TYPE mechanism = CKM_RSA_PKCS_KEY_PAIR_GEN) {
    CK_MECHANISM_INFO info{};
    // A fatal assertion cannot be used in a function that returns a value. If the call fails, the
    // zeroed record is returned, and the caller's checks for set flags fail as well.
    EXPECT_EQ(CKR_OK, f->C_GetMechanismInfo(slot, mechanism, &info));
    return info;
}

// The template holds only the modulus size; the private key gets no template at all. Without
// CKA_TOKEN both keys are session objects, so they are not kept in the token. The attribute points
// at the parameter bits, which lives until the call returns.
CK_RV GenerateRsa(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_ULONG bits) {
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ATTRIBUTE publicTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}};
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    return f->C_GenerateKeyPair(session, &mechanism, publicTemplate, 1, nullptr, 0, &publicKey, &privateKey);
}

TEST_F(SlotsAndTokenInfo, KeyGenerationReportsHardwareAndItsSizes) {
    AddToken("Alpha");
    Initialize();
    const CK_SLOT_ID slot = SlotOf("Alpha");
    EXPECT_EQ(0u, KeygenInfo(f, slot).flags & CKF_HW);
    module.SetKeygenHw(true, 1024, 2048);
    const CK_MECHANISM_INFO info = KeygenInfo(f, slot);
    EXPECT_NE(0u, info.flags & CKF_HW);
    // The hardware flag has to be added to SoftHSM's flags, not put in their place, so the key
    // pair flag must still be there.
    EXPECT_NE(0u, info.flags & CKF_GENERATE_KEY_PAIR);
    EXPECT_EQ(1024u, info.ulMinKeySize);
    EXPECT_EQ(2048u, info.ulMaxKeySize);

    const CK_SESSION_HANDLE session = OpenSession(slot);
    // SoftHSM makes private objects only for a logged-in user, so without this step the last
    // generation would fail for another reason than its size.
    ASSERT_EQ(CKR_OK, Login(session, CKU_USER, kUserPin));
    // With the range set to 1024 to 2048, 512 is too small and 4096 too large. 1024 is accepted
    // because the limits themselves belong to the range.
    EXPECT_EQ(CKR_KEY_SIZE_RANGE, GenerateRsa(f, session, 512));
    EXPECT_EQ(CKR_KEY_SIZE_RANGE, GenerateRsa(f, session, 4096));
    EXPECT_EQ(CKR_OK, GenerateRsa(f, session, 1024));
}

// The curve is taken by value because pValue is a pointer to non-const data, which a const vector
// such as kP256 could not supply.
CK_RV GenerateEc(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, std::vector<unsigned char> params) {
    CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_ATTRIBUTE publicTemplate[] = {{CKA_EC_PARAMS, params.data(), params.size()}};
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    return f->C_GenerateKeyPair(session, &mechanism, publicTemplate, 1, nullptr, 0, &publicKey, &privateKey);
}

// The DER OIDs of P-256 and brainpoolP256r1.
const std::vector<unsigned char> kP256 = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
// A refusal matches the whole of CKA_EC_PARAMS, so the tests pass the same vector to
// RefuseKeygenCurve and to GenerateEc.
const std::vector<unsigned char> kBrainpoolP256 = {0x06, 0x09, 0x2b, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07};

TEST_F(SlotsAndTokenInfo, EcKeyGenerationReportsHardwareItsSizesAndRefusesCurves) {
    AddToken("Alpha");
    Initialize();
    const CK_SLOT_ID slot = SlotOf("Alpha");
    EXPECT_EQ(0u, KeygenInfo(f, slot, CKM_EC_KEY_PAIR_GEN).flags & CKF_HW);
    module.SetEcKeygenHw(true, 256, 384);
    const CK_MECHANISM_INFO info = KeygenInfo(f, slot, CKM_EC_KEY_PAIR_GEN);
    EXPECT_NE(0u, info.flags & CKF_HW);
    EXPECT_NE(0u, info.flags & CKF_GENERATE_KEY_PAIR);
    EXPECT_EQ(256u, info.ulMinKeySize);
    EXPECT_EQ(384u, info.ulMaxKeySize);
    EXPECT_EQ(0u, KeygenInfo(f, slot).flags & CKF_HW) << "RSA keeps its own setting";

    const CK_SESSION_HANDLE session = OpenSession(slot);
    ASSERT_EQ(CKR_OK, Login(session, CKU_USER, kUserPin));
    module.RefuseKeygenCurve(kBrainpoolP256, CKR_CURVE_NOT_SUPPORTED);
    EXPECT_EQ(CKR_CURVE_NOT_SUPPORTED, GenerateEc(f, session, kBrainpoolP256));
    // Only the named curve is refused; another curve of the same size still generates.
    EXPECT_EQ(CKR_OK, GenerateEc(f, session, kP256));
    // Each refusal carries its own return code and is added to those already set, so both curves
    // are refused from here until they are forgotten.
    module.RefuseKeygenCurve(kP256, CKR_DOMAIN_PARAMS_INVALID);
    EXPECT_EQ(CKR_DOMAIN_PARAMS_INVALID, GenerateEc(f, session, kP256));
    module.ForgetRefusedKeygenCurves();
    EXPECT_EQ(CKR_OK, GenerateEc(f, session, kBrainpoolP256));
}

TEST_F(SlotsAndTokenInfo, SettingsSurviveFinalizeAndInitialize) {
    AddToken("Alpha");
    Initialize();
    module.SetFreePublicMemory(1234);
    module.SetPinLocked(CKU_USER, true);
    // The settings belong to the loaded module, not to the initialised state, so they outlast
    // C_Finalize. The slot is looked up afresh afterwards.
    Reinitialize();
    const CK_TOKEN_INFO info = TokenInfo(SlotOf("Alpha"));
    EXPECT_EQ(1234u, info.ulFreePublicMemory);
    EXPECT_NE(0u, info.flags & CKF_USER_PIN_LOCKED);
}

TEST_F(SlotsAndTokenInfo, FinalizeWithoutInitializeGivesSoftHsmsAnswer) {
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, f->C_Finalize(nullptr));
    // The second call shows that the failed first one left the state as it was.
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, f->C_Finalize(nullptr));
    Initialize();
    EXPECT_EQ(CKR_CRYPTOKI_ALREADY_INITIALIZED, f->C_Initialize(nullptr));
}

TEST_F(SlotsAndTokenInfo, FunctionListIsCompleteVersion240) {
    EXPECT_EQ(2, f->version.major);
    EXPECT_EQ(40, f->version.minor);
    // Counts the function pointers from C_Initialize to the end of the structure, leaving out the
    // version and the padding behind it. With 8-byte pointers that is (552 - 8) / 8 = 68.
    constexpr std::size_t count = (sizeof(CK_FUNCTION_LIST) - offsetof(CK_FUNCTION_LIST, C_Initialize)) / sizeof(void*);
    static_assert(count == 68);
    void* entries[count];
    // The entries have different function pointer types, so they are copied as raw bytes into one
    // array that a loop can walk.
    std::memcpy(entries, &f->C_Initialize, sizeof entries);
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_NE(nullptr, entries[i]) << "entry " << i;
    }
}

TEST_F(SlotsAndTokenInfo, StoreMadeWhileTheModuleIsInitializedShowsAfterReinitialize) {
    Initialize();
    const std::string serial = AddToken("Late");  // SoftHSM is busy: made by softhsm2-util
    EXPECT_EQ(16u, serial.size());
    // The running module keeps the slots it found when it was initialised; the new token appears
    // only after the next C_Initialize.
    EXPECT_FALSE(tavro::test::TokenContent::FindSlot(f, "Late").has_value());
    Reinitialize();
    EXPECT_EQ(serial, Trimmed(TokenInfo(SlotOf("Late")).serialNumber, 16));
}

}  // namespace
}  // namespace tlxtest::tests
