// Connecting to the token when a card arrives: read-only tokens, and no module at all.
#include "TokenWindowTest.h"

#include "token/KeyrionManagerMain.h"
#include "token/ResultMessage.h"

#include <wx/stattext.h>

#include <filesystem>

namespace {

class TokenConnectionTest : public TokenWindowTest {};

TEST_F(TokenConnectionTest, WriteProtectedTokenGetsAReadOnlySession)
{
    Open();
    Module().AddFault("C_OpenSession", CKR_TOKEN_WRITE_PROTECTED, TM_ANY_CLASS, 1);
    InsertCard();
    // InsertCard cleared the journal; the connection made before is what counts.
    EXPECT_TRUE(Manager().cardPresent);
    EXPECT_NE(Manager().session, CK_INVALID_HANDLE);
    CK_SESSION_INFO info = {};
    ASSERT_EQ(Module().Functions()->C_GetSessionInfo(Manager().session, &info), CKR_OK);
    EXPECT_FALSE(info.flags & CKF_RW_SESSION);
}

TEST_F(TokenConnectionTest, SystemTrustModuleIsShownThroughAReadOnlySession)
{
    const std::filesystem::path trust = "/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so";
    ASSERT_TRUE(std::filesystem::exists(trust)) << "p11-kit-modules is installed by the set-up script";
    install = std::make_unique<InstallDir>(trust);
    OpenFrame();
    PostCardArrival();
    ASSERT_TRUE(PumpUntil([&] { return Control<wxStaticText>("ID_STATICTEXT23")->GetLabelText().StartsWith("System Trust"); }));
    EXPECT_TRUE(Manager().cardPresent);
}

TEST_F(TokenConnectionTest, WithoutModuleACardKeepsTheNoTokenState)
{
    install = std::make_unique<InstallDir>("");
    Dialogs().ExpectMessage("PKCS#11 DLL not found !", "Tavro Manager", wxICON_INFORMATION);
    OpenFrame();
    EXPECT_EQ(Manager().ConnectToken(0), CK_RV(RESULT_MODULE_NOT_LOADED));
    PostCardArrival();
    PumpPending();
    EXPECT_FALSE(Manager().cardPresent);
    EXPECT_EQ(Control<wxStaticText>("ID_STATICTEXT23")->GetLabelText(), "--");
    EXPECT_TRUE(Control<wxStaticText>("ID_STATICTEXT4")->IsShownOnScreen());
}

} // namespace
