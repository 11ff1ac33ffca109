// TLXTEST_CONF: the settings file read again at every C_Initialize.
#include "module_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace tlxtest::tests {
namespace {

// Drives the module through a settings file and checks the effects through its PKCS#11 functions
// and its journal. The fixture makes two tokens, Alpha and Beta, and points the environment at a
// file in the store's folder that does not exist yet. A test therefore writes the file first and
// initialises the module afterwards, since the settings are taken up at that moment or when the
// function list is asked for. The journal lies in the same folder and is read back as text while
// the module is still running.
class ConfFile : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        AddToken("Alpha");
        AddToken("Beta");
        setenv("TLXTEST_CONF", ConfPath().c_str(), 1);
    }
    void TearDown() override {
        // The variable belongs to the whole process, so without this, later tests in the same
        // program would still be pointed at this test's file.
        unsetenv("TLXTEST_CONF");
        ModuleTest::TearDown();
    }
    std::string ConfPath() const { return (store.Folder() / "tlxtest.conf").string(); }
    std::string JournalPath() const { return (store.Folder() / "journal.txt").string(); }
    // The temporary stream truncates an earlier file and closes at the end of the statement, so
    // the text is complete before the module reads it.
    void WriteConf(const std::string& text) const { std::ofstream(ConfPath()) << text; }
    std::string ReadJournalFile() const {
        std::ostringstream text;
        // A missing or empty journal gives an empty string here, which the callers notice because
        // their searches then find nothing.
        text << std::ifstream(JournalPath()).rdbuf();
        return text.str();
    }
};

TEST_F(ConfFile, KeysApplyAtInitialize) {
    WriteConf("# a comment\n"
              "slots=layout:Beta,,Alpha\n"
              "lock_after=2\n"
              "free_memory=30000\n"
              "firmware=1.2\n"
              "keygen_hw=1,1024,4096\n"
              "ec_keygen_hw=1,256,384\n"
              "refuse_keygen_curve=06092b2403030208010107:0x140\n"
              "ecdsa_hashing=1\n"
              "protected_path=1\n"
              "pad=cancel, 1234\n"
              "signature_pin=1111\n"
              "token_model=Model X\n");
    Initialize();
    // The empty entry between the two commas keeps its place as a slot without a token: Beta is at
    // the base, Alpha at base + 2, and base + 1 is absent from a list of slots with tokens.
    EXPECT_EQ((std::vector<CK_SLOT_ID>{TM_SLOT_ID_BASE, TM_SLOT_ID_BASE + 2}), SlotList(true));
    const CK_TOKEN_INFO info = TokenInfo(TM_SLOT_ID_BASE);
    EXPECT_EQ("Beta", Trimmed(info.label, 32));
    EXPECT_EQ("Model X", Trimmed(info.model, 16));
    EXPECT_EQ(30000u, info.ulFreePublicMemory);
    EXPECT_EQ(1, info.firmwareVersion.major);
    EXPECT_EQ(2, info.firmwareVersion.minor);
    EXPECT_NE(0u, info.flags & CKF_PROTECTED_AUTHENTICATION_PATH);
    CK_MECHANISM_INFO keygen{};
    ASSERT_EQ(CKR_OK, f->C_GetMechanismInfo(TM_SLOT_ID_BASE, CKM_RSA_PKCS_KEY_PAIR_GEN, &keygen));
    EXPECT_NE(0u, keygen.flags & CKF_HW);
    EXPECT_EQ(4096u, keygen.ulMaxKeySize);
    CK_MECHANISM_INFO ecKeygen{};
    ASSERT_EQ(CKR_OK, f->C_GetMechanismInfo(TM_SLOT_ID_BASE, CKM_EC_KEY_PAIR_GEN, &ecKeygen));
    EXPECT_NE(0u, ecKeygen.flags & CKF_HW);
    EXPECT_EQ(256u, ecKeygen.ulMinKeySize);
    EXPECT_EQ(384u, ecKeygen.ulMaxKeySize);
    CK_MECHANISM_INFO hashing{};
    EXPECT_EQ(CKR_OK, f->C_GetMechanismInfo(TM_SLOT_ID_BASE, CKM_ECDSA_SHA512, &hashing));

    const CK_SESSION_HANDLE session = OpenSession(TM_SLOT_ID_BASE);
    // A null PIN asks for entry on the pad, whose answers are used up in order: the first login
    // meets "cancel", the second "1234". The blank after the comma does not become part of the
    // PIN.
    EXPECT_EQ(CKR_CANCEL, f->C_Login(session, CKU_USER, nullptr, 0));
    EXPECT_EQ(CKR_OK, f->C_Login(session, CKU_USER, nullptr, 0));
    // brainpoolP256r1 is refused as a card that does not take it would.
    unsigned char brainpool[] = {0x06, 0x09, 0x2b, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07};
    CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    // These are the same 11 bytes as the hex text in the settings, and 0x140 there is the value of
    // CKR_CURVE_NOT_SUPPORTED expected below.
    CK_ATTRIBUTE curve = {CKA_EC_PARAMS, brainpool, sizeof brainpool};
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    EXPECT_EQ(CKR_CURVE_NOT_SUPPORTED,
              f->C_GenerateKeyPair(session, &mechanism, &curve, 1, nullptr, 0, &publicKey, &privateKey));
    EXPECT_EQ(CKR_OK, module.KxLogin()(session, CKU_USER, Utf8("1111"), 4));
}

TEST_F(ConfFile, FaultsHostileLocksAndTheJournalFile) {
    WriteConf("fault=C_OpenSession:0x30\n"
              "fault=C_GetTokenInfo:0x32:any:2\n"
              "hostile=id,token_strings\n"
              "locked=user,signature\n"
              "journal=" + JournalPath() + "\n");
    Initialize();
    // The slot comes from the list and not from token information, because an additional
    // C_GetTokenInfo call would shift the count of the fault set for the second one.
    const CK_SLOT_ID slot = SlotList(true).front();
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(CKR_DEVICE_ERROR, f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
    CK_TOKEN_INFO info{};
    // The trailing 2 in the fault line spares the first call, which shows the lock flag, and makes
    // the second return 0x32, CKR_DEVICE_REMOVED.
    EXPECT_EQ(CKR_OK, f->C_GetTokenInfo(slot, &info));
    EXPECT_NE(0u, info.flags & CKF_USER_PIN_LOCKED);
    EXPECT_EQ(CKR_DEVICE_REMOVED, f->C_GetTokenInfo(slot, &info));
    KxTokenInfo vendor{};
    EXPECT_EQ(CKR_OK, module.KxGetTokenInfo()(slot, &vendor));
    EXPECT_NE(0u, vendor.flags & CKF_USER_PIN_LOCKED);

    // The module has not been finalised yet, so finding the lines here also shows that they reach
    // the file as the calls happen.
    const std::string lines = ReadJournalFile();
    EXPECT_NE(std::string::npos, lines.find("C_Initialize rv=0x00000000")) << lines;
    EXPECT_NE(std::string::npos, lines.find("C_OpenSession rv=0x00000030 slot=" + std::to_string(slot))) << lines;
    EXPECT_NE(std::string::npos, lines.find("C_GetTokenInfo rv=0x00000032")) << lines;
}

TEST_F(ConfFile, UnknownAttributesAndThePaddedModulus) {
    WriteConf("unknown_attribute=0x202:3\n"  // CKA_ALWAYS_AUTHENTICATE of private keys
              "unknown_attribute=0x102:any\n"  // CKA_ID of every object
              "hostile=padded_modulus\n");
    Initialize();
    const CK_SLOT_ID slot = SlotOf("Alpha");
    const CK_SESSION_HANDLE session = OpenSession(slot);
    ASSERT_EQ(CKR_OK, Login(session, CKU_USER, kUserPin));
    const tavro::test::CreatedObjects pair = tavro::test::TokenContent(f, slot, kUserPin).AddKeyPair({"Pair", {0x01}});
    CK_BBOOL always = CK_FALSE;
    // One template mixes two attributes made unknown with one that is readable. The call as a
    // whole reports the error, yet the modulus still gets its padded length, so a caller has to
    // look at the lengths one by one.
    CK_ATTRIBUTE privateOnes[] = {{CKA_ALWAYS_AUTHENTICATE, &always, sizeof always}, {CKA_ID, nullptr, 0},
                                  {CKA_MODULUS, nullptr, 0}};
    EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, f->C_GetAttributeValue(session, pair.privateKey, privateOnes, 3));
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, privateOnes[0].ulValueLen);
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, privateOnes[1].ulValueLen);
    EXPECT_EQ(pair.modulus.size() + TM_HOSTILE_MODULUS_PADDING, privateOnes[2].ulValueLen);
    // An attribute not named in the settings still reads normally; the variable serves merely as a
    // one-byte buffer.
    CK_ATTRIBUTE publicOne{CKA_MODIFIABLE, &always, sizeof always};
    EXPECT_EQ(CKR_OK, f->C_GetAttributeValue(session, pair.publicKey, &publicOne, 1));
}

// A program asks for the function list before it initialises the module.
TEST_F(ConfFile, MissingFunctionAndHostileCountsApplyFromTheFunctionList) {
    WriteConf("missing_function=C_Login\n"
              "hostile=lying_lengths,growing_values,huge_counts\n");  // the list stops at an unknown name
    CK_FUNCTION_LIST_PTR list = nullptr;
    // The list is fetched again because the fixture took its own before the settings file was
    // written.
    ASSERT_EQ(CKR_OK, f->C_GetFunctionList(&list));
    EXPECT_EQ(nullptr, list->C_Login);
    EXPECT_NE(nullptr, list->C_Logout);
    Initialize();
    CK_ULONG count = 0;
    EXPECT_EQ(CKR_OK, f->C_GetSlotList(CK_TRUE, nullptr, &count));
    // The name huge_counts stands last, so its effect shows that the two names before it were
    // accepted as well.
    EXPECT_EQ(TM_HOSTILE_HUGE_COUNT, count);
}

TEST_F(ConfFile, JournalLinesTellUserTypeAndPin) {
    WriteConf("journal=" + JournalPath() + "\n");
    Initialize();
    const CK_SESSION_HANDLE session = OpenSession(SlotList(true).front());
    EXPECT_EQ(CKR_PIN_INCORRECT, Login(session, CKU_USER, "00000"));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, f->C_Login(session, CKU_SO, nullptr, 0));
    const std::string lines = ReadJournalFile();
    // The PIN is journaled by its length, 5 for "00000", and never by its digits; the slot is a
    // dash because C_Login receives just a session.
    EXPECT_NE(std::string::npos, lines.find("C_Login rv=0x000000a0 slot=- session=" + std::to_string(session) +
                                            " userType=1 pin=5"))
        << lines;
    EXPECT_NE(std::string::npos, lines.find("userType=0 pin=null")) << lines;
}

TEST_F(ConfFile, AnUnchangedFileIsNotAppliedAgain) {
    WriteConf("protected_path=1\npad=1234\nlock_after=1\n");
    Initialize();
    const CK_SLOT_ID slot = SlotList(true).front();
    CK_SESSION_HANDLE session = OpenSession(slot);
    EXPECT_EQ(CKR_PIN_INCORRECT, Login(session, CKU_SO, "00000000"));  // locks the SO PIN
    Reinitialize();
    session = OpenSession(slot);
    EXPECT_EQ(CKR_OK, f->C_Login(session, CKU_USER, nullptr, 0));      // the pad answer queued first
    EXPECT_EQ(CKR_OK, f->C_Logout(session));
    // The single queued answer was used two lines above. Had the unchanged file been applied
    // again, a queue holding two answers would have let this login succeed.
    EXPECT_EQ(CKR_FUNCTION_FAILED, f->C_Login(session, CKU_USER, nullptr, 0));  // not queued again
    EXPECT_NE(0u, TokenInfo(slot).flags & CKF_SO_PIN_LOCKED);                   // lock kept

    WriteConf("protected_path=1\npad=0000\n");
    Reinitialize();
    session = OpenSession(slot);
    // An incorrect PIN, and not the failure of an empty queue, proves that the changed file was
    // applied and "0000" was queued.
    EXPECT_EQ(CKR_PIN_INCORRECT, f->C_Login(session, CKU_USER, nullptr, 0));
}

TEST_F(ConfFile, PaceKeysSlowCallsDownAndHoldTheHungOne) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    WriteConf("latency_us=20000\n"
              "function_delay=C_GetTokenInfo:30000\n"
              "protected_path=1\npad=1234\npad_wait_ms=30\n"
              "hang=C_GetInfo\n");
    Initialize();
    const CK_SLOT_ID slot = SlotList(true).front();
    Clock::time_point start = Clock::now();
    TokenInfo(slot);
    // The general latency and the function's own delay add up: 20000 + 30000 microseconds are 50
    // ms. Just a lower bound is checked, since a busy machine can only lengthen the wait.
    EXPECT_GE(Clock::now() - start, milliseconds(50));
    const CK_SESSION_HANDLE session = OpenSession(slot);
    start = Clock::now();
    EXPECT_EQ(CKR_OK, f->C_Login(session, CKU_USER, nullptr, 0));
    // Here the general 20 ms and the pad's 30 ms make up the 50 ms.
    EXPECT_GE(Clock::now() - start, milliseconds(50));

    std::atomic<bool> answered{false};
    // The hanging call needs its own thread, because it does not return until the test releases
    // it.
    std::thread caller([&] {
        CK_INFO info{};
        f->C_GetInfo(&info);
        answered = true;
    });
    std::this_thread::sleep_for(milliseconds(50));
    // This must stay an EXPECT: an ASSERT would leave the function with the thread unjoined, which
    // ends the program.
    EXPECT_FALSE(answered);
    // Releasing has to come before the join, which would otherwise wait for ever.
    module.ReleaseHang();
    caller.join();
    EXPECT_TRUE(answered);
}

TEST_F(ConfFile, BadLinesAreSkipped) {
    WriteConf("no_such_key=1\nlock_after=many\nfirmware=300.1\nfree_memory=77\n");
    Initialize();
    const CK_TOKEN_INFO info = TokenInfo(SlotList(true).front());
    EXPECT_EQ(77u, info.ulFreePublicMemory);
    // A major version of 300 does not fit in a byte; cut down to one it would appear as 44, and
    // that must not happen.
    EXPECT_NE(300 % 256, info.firmwareVersion.major);
}

}  // namespace
}  // namespace tlxtest::tests
