// The fixture shared by the module's tests: a fresh SoftHSM store per test and the test module,
// loaded once per process and reset before each test.
#ifndef TLXTEST_TESTS_MODULE_FIXTURE_H
#define TLXTEST_TESTS_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soft_hsm_store.h"
#include "test_module.h"
#include "token_content.h"

namespace tlxtest::tests {

inline constexpr const char* kSoPin = "12345678";
inline constexpr const char* kUserPin = "1234";
inline constexpr const char* kSignaturePin = "5678";

// The default variant (everything), kept loaded for the whole test program.
tavro::test::TestModule& Tlxtest();

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Initialises a token in the store; returns its serial number.
    std::string AddToken(const std::string& label) const;
    void Initialize() const;
    void Reinitialize() const;
    // The slot of the token with this serial or label, as the module shows it now.
    CK_SLOT_ID SlotOf(const std::string& serialOrLabel) const;
    CK_SESSION_HANDLE OpenSession(CK_SLOT_ID slot) const;
    CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE who, const std::string& pin) const;
    CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE who, const char* pin) const;
    std::vector<CK_SLOT_ID> SlotList(bool tokenPresent) const;
    CK_TOKEN_INFO TokenInfo(CK_SLOT_ID slot) const;

    tavro::test::SoftHsmStore store;
    tavro::test::TestModule& module = Tlxtest();
    CK_FUNCTION_LIST_PTR f = module.Functions();
};

// A module with one initialised token, "Alpha", whose slot is `slot`.
class OneTokenTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        AddToken("Alpha");
        Initialize();
        slot = SlotOf("Alpha");
    }

    CK_SLOT_ID slot = 0;
};

CK_UTF8CHAR_PTR Utf8(const std::string& text);
std::string Trimmed(const unsigned char* field, std::size_t width);

}  // namespace tlxtest::tests

#endif
