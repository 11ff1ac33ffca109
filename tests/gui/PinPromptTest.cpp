// The program's own PIN prompt: asked where the token cannot collect a PIN itself, never where it can.
#include "TokenWindowTest.h"

#include "token/KeyrionManagerMain.h"

namespace {

class PinPromptTest : public TokenWindowTest {
protected:
    CK_RV LoginWithoutPin(CK_USER_TYPE userType) { return Manager().Login(nullptr, 0, userType); }
};

TEST_F(PinPromptTest, AsksWhichPinAndPassesWhatWasTyped)
{
    Connect(TLXTEST_MODULE);
    struct Case {
        CK_USER_TYPE userType;
        int chooser;
        const char* prompt;
        const char* typed;
        const char* function;
    };
    const Case cases[] = {
        {CKU_USER, 0, "Please enter your user PIN:", kUserPin, "C_Login"},
        {CKU_SO, 0, "Please enter the SO password:", kSoPin, "C_Login"},
        {CKU_USER, MainFrame::kSignaturePinIndex, "Please enter your signature PIN:", "5678", "KX_Login"},
    };
    for (const Case& c : cases) {
        ChoosePinKind(c.chooser);
        Module().ClearJournal();
        Dialogs().ExpectTextEntry("Tavro Manager", c.prompt, wxString(c.typed));
        EXPECT_EQ(LoginWithoutPin(c.userType), CKR_OK) << c.prompt;
        const auto logins = Calls(c.function);
        ASSERT_EQ(logins.size(), 1u) << c.prompt;
        EXPECT_EQ(PinOf(logins[0]), c.typed) << c.prompt;
        Manager().p11.C_Logout(Manager().session);
        Manager().loggedIn = false;
    }
}

TEST_F(PinPromptTest, CancelIsTheUsersCancel)
{
    Connect();
    Manager().contentLoaded = true;
    Dialogs().ExpectTextEntry("Tavro Manager", "Please enter your user PIN:", std::nullopt);
    EXPECT_EQ(LoginWithoutPin(CKU_USER), CKR_CANCEL);
    EXPECT_TRUE(Calls("C_Login").empty());
    EXPECT_FALSE(Manager().loggedIn);
    EXPECT_FALSE(Manager().contentLoaded);
}

TEST_F(PinPromptTest, UnlockWithEmptyFieldsAsksForTheSoPassword)
{
    Connect();
    Dialogs().ExpectTextEntry("Tavro Manager", "Please enter the SO password:", wxString(kSoPin));
    // The new PIN itself cannot be collected by this module: C_InitPIN refuses the null PIN.
    Dialogs().ExpectMessage("Invalid arguments", "Tavro Manager - Error", wxICON_ERROR);
    Click("ID_BUTTON9");
    EXPECT_EQ(PinOf(Calls("C_Login").at(0)), kSoPin);
    EXPECT_EQ(Calls("C_InitPIN").size(), 1u);
}

TEST_F(PinPromptTest, TokenWithProtectedPathIsNeverPromptedFor)
{
    Connect();
    Module().SetProtectedPath(true);
    Module().PadPushPin(kUserPin);
    // An unexpected prompt would fail this test.
    EXPECT_EQ(LoginWithoutPin(CKU_USER), CKR_OK);
    EXPECT_EQ(PinOf(Calls("C_Login").at(0)), "<null>");
}

} // namespace
