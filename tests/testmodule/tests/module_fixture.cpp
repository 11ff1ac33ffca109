/*
 * Keeps one loaded module for the whole process and brings it back to a known state around each
 * test, by finalizing it and then resetting its settings. A test adds tokens to its own store,
 * initializes the module and then looks up slots, opens sessions and logs in through the helpers
 * here. Most helpers report a failed call as a non-fatal test failure and still return a value,
 * while Login hands back the raw result for the test to judge.
 */
#include "module_fixture.h"

namespace tlxtest::tests {

tavro::test::TestModule& Tlxtest() {
    // Loaded at the first call and kept until the program ends, so the function list pointers held
    // by the fixtures stay valid.
    static tavro::test::TestModule module(TLXTEST_MODULE_PATH);
    return module;
}

// PKCS#11 takes non-const pointers even for input, hence the cast. The result points into `text`
// and is valid only while that string lives; a temporary lasts until the end of the calling
// expression.
CK_UTF8CHAR_PTR Utf8(const std::string& text) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text.data()));
}

std::string Trimmed(const unsigned char* field, std::size_t width) {
    std::string text(reinterpret_cast<const char*>(field), width);
    // For a field of blanks alone the search gives npos, and npos + 1 wraps to 0, so the result is
    // empty.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

void ModuleTest::SetUp() {
    // The result is ignored because the module may not be initialized, which is no error here.
    f->C_Finalize(nullptr);
    module.Reset();
}

void ModuleTest::TearDown() {
    f->C_Finalize(nullptr);
    module.Reset();
}

std::string ModuleTest::AddToken(const std::string& label) const {
    return store.InitToken(label, kSoPin, kUserPin);
}

void ModuleTest::Initialize() const {
    ASSERT_EQ(CKR_OK, f->C_Initialize(nullptr));
}

void ModuleTest::Reinitialize() const {
    f->C_Finalize(nullptr);
    Initialize();
}

CK_SLOT_ID ModuleTest::SlotOf(const std::string& serialOrLabel) const {
    const std::optional<CK_SLOT_ID> slot = tavro::test::TokenContent::FindSlot(f, serialOrLabel);
    EXPECT_TRUE(slot.has_value()) << "no slot holds " << serialOrLabel;
    // This value stands for "no slot", so a failed lookup is not mistaken for slot 0.
    return slot.value_or(CK_UNAVAILABLE_INFORMATION);
}

CK_SESSION_HANDLE ModuleTest::OpenSession(CK_SLOT_ID slot) const {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    EXPECT_EQ(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
    return session;
}

CK_RV ModuleTest::Login(CK_SESSION_HANDLE session, CK_USER_TYPE who, const std::string& pin) const {
    return f->C_Login(session, who, Utf8(pin), pin.size());
}

CK_RV ModuleTest::Login(CK_SESSION_HANDLE session, CK_USER_TYPE who, const char* pin) const {
    // Null is sent on as a null PIN for the PIN pad; building a std::string from it would be
    // undefined.
    return pin == nullptr ? f->C_Login(session, who, nullptr, 0) : Login(session, who, std::string(pin));
}

std::vector<CK_SLOT_ID> ModuleTest::SlotList(bool tokenPresent) const {
    CK_ULONG length = 0;
    EXPECT_EQ(CKR_OK, f->C_GetSlotList(tokenPresent ? CK_TRUE : CK_FALSE, nullptr, &length));
    std::vector<CK_SLOT_ID> slots(length);
    EXPECT_EQ(CKR_OK, f->C_GetSlotList(tokenPresent ? CK_TRUE : CK_FALSE, slots.data(), &length));
    // The second call may write fewer slots than the first announced, so the list is cut to the
    // final count.
    slots.resize(length);
    return slots;
}

CK_TOKEN_INFO ModuleTest::TokenInfo(CK_SLOT_ID slot) const {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(CKR_OK, f->C_GetTokenInfo(slot, &info));
    return info;
}

}  // namespace tlxtest::tests
