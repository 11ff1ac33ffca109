// Connecting to the token when a card arrives: read-only tokens, and no module at all.
#include "TokenWindowTest.h"

#include "token/KeyrionManagerMain.h"
#include "token/ResultMessage.h"

#include <wx/stattext.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Sends card arrivals to the main window while the module is told to fail in chosen ways, then
// checks that the window and the manager agree on whether there is a token. Faults are set after
// the window is open and before the arrival, so that they strike the connection under test. Tests
// that need another installation replace `install` before they call OpenFrame.
const wxString kError = "Tavro Manager - Error";

class TokenConnectionTest : public TokenWindowTest {
protected:
    // Needs both signs: the label field back at its placeholder and the \"no card\" text visible.
    // IsShownOnScreen is also false when a parent is hidden, so the page with that text must be in
    // front.
    bool ShowsNoToken()
    {
        return Control<wxStaticText>("ID_STATICTEXT23")->GetLabelText() == "--" &&
               Control<wxStaticText>("ID_STATICTEXT4")->IsShownOnScreen();
    }
};

// PKCS#11 callers ask C_GetSlotList for the count first and for the slots second. A card counted
// as present shows that the refused second call did not end the connection.
TEST_F(TokenConnectionTest, SlotListGrowingBetweenTheTwoCallsIsAskedForAgain)
{
    Open();
    // The second call finds one slot more than the first announced.
    Module().AddFault("C_GetSlotList", CKR_BUFFER_TOO_SMALL, TM_ANY_CLASS, 2);
    InsertCard();
    EXPECT_TRUE(Manager().cardPresent);
}

TEST_F(TokenConnectionTest, FailedTokenInformationLeavesNothingToActOn)
{
    Open();
    Module().AddFault("C_GetTokenInfo", CKR_DEVICE_ERROR);
    PostCardArrival();
    PumpPending();
    EXPECT_TRUE(ShowsNoToken());
    EXPECT_FALSE(Manager().cardPresent);
    ExpectTokenButtonsOff();
}

TEST_F(TokenConnectionTest, ChoiceWhoseConnectionAndFallbackFailLeavesNothingToActOn)
{
    Connect();
    PostReader("Virtual PCD 00 01", true);
    // The fault names no single call, so it meets both attempts to connect, and each one shows its
    // own box.
    Module().AddFault("C_Initialize", CKR_DEVICE_ERROR);
    // The chosen reader, then the way back to the previous one: both fail.
    Dialogs().ExpectMessage("Device error", kError, wxICON_ERROR);
    Dialogs().ExpectMessage("Device error", kError, wxICON_ERROR);
    ChooseReader(1);
    EXPECT_TRUE(ShowsNoToken());
    EXPECT_FALSE(Manager().cardPresent);
    ExpectTokenButtonsOff();
}

TEST_F(TokenConnectionTest, VendorInformationInTheNativeLayoutIsReadSafely)
{
    // This module fills its 208-byte native record where the maker's fills 160 bytes.
    Open(TLXTEST_KXNATIVE_MODULE);
    Module().SetPinLocked(TM_SIGNATURE_PIN, true);
    // The announced box is what this test checks; it has no expectation of its own after the
    // insertion.
    Dialogs().ExpectMessage("Your Signature PIN has been locked.", kError, wxICON_ERROR);
    InsertCard();
}

TEST_F(TokenConnectionTest, AbsurdCountsAreFailedCalls)
{
    Open();
    Module().SetHostile(TM_HOSTILE_HUGE_COUNTS);
    Dialogs().ExpectMessage("General Error", kError, wxICON_ERROR);
    PostCardArrival();
    PumpPending();
    EXPECT_TRUE(ShowsNoToken());

    // The second half needs a normal connection first, so the huge counts are switched off for the
    // insertion and on again afterwards.
    Module().SetHostile(0);
    InsertCard();
    Module().SetHostile(TM_HOSTILE_HUGE_COUNTS);
    // Whatever the connection loaded is dropped, so the checks below see the outcome of this one
    // call.
    Manager().mechanismsLoaded = false;
    Manager().mechanismList.clear();
    Manager().LoadMechanisms();
    EXPECT_FALSE(Manager().mechanismsLoaded);
    EXPECT_TRUE(Manager().mechanismList.empty());
}

TEST_F(TokenConnectionTest, WriteProtectedTokenGetsAReadOnlySession)
{
    Open();
    // Refuses the first attempt to open a session; the session found below comes from a later one.
    Module().AddFault("C_OpenSession", CKR_TOKEN_WRITE_PROTECTED, TM_ANY_CLASS, 1);
    InsertCard();
    // InsertCard cleared the journal; the connection made before is what counts.
    EXPECT_TRUE(Manager().cardPresent);
    EXPECT_NE(Manager().session, CK_INVALID_HANDLE);
    CK_SESSION_INFO info = {};
    // The module itself is asked, so the check rests on the session as opened and not on what the
    // manager believes.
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
    // Waits for the label to appear instead of pumping once, and compares the beginning only, as
    // more text may follow it.
    ASSERT_TRUE(PumpUntil([&] { return Control<wxStaticText>("ID_STATICTEXT23")->GetLabelText().StartsWith("System Trust"); }));
    EXPECT_TRUE(Manager().cardPresent);
}

// What an administrator runs to see a card's calls: OpenSC's spy in front of the real module. The
// spy sets itself up in C_Initialize and cannot take a C_Finalize before it.
TEST_F(TokenConnectionTest, CardArrivesThroughTheCallSpy)
{
    const std::filesystem::path spy = "/usr/lib/x86_64-linux-gnu/pkcs11-spy.so";
    ASSERT_TRUE(std::filesystem::exists(spy)) << "opensc-pkcs11 is installed by the set-up script";
    store = std::make_unique<tavro::test::SoftHsmStore>();
    store->InitToken(kLabel, kSoPin, kUserPin);
    const std::filesystem::path log = store->Folder() / "spy.log";
    setenv("PKCS11SPY", tavro::test::SoftHsmLibraryPath().c_str(), 1);
    setenv("PKCS11SPY_OUTPUT", log.c_str(), 1);
    install = std::make_unique<InstallDir>(spy);
    OpenFrame();
    PostCardArrival();
    ASSERT_TRUE(PumpUntil([&] { return Control<wxStaticText>("ID_STATICTEXT23")->GetLabelText().StartsWith(kLabel); }));
    EXPECT_TRUE(Manager().contentLoaded);
    CloseFrame();
    unsetenv("PKCS11SPY");
    unsetenv("PKCS11SPY_OUTPUT");

    // The spy numbers each call it passes on: "0: C_Initialize" first, and one C_Finalize.
    std::ifstream lines(log);
    std::vector<std::string> calls;
    for (std::string line; std::getline(lines, line);) {
        if (const size_t colon = line.find(": C_"); colon != std::string::npos && line.find_first_not_of("0123456789") == colon)
            calls.push_back(line.substr(colon + 2, line.find_first_of(" \t", colon + 2) - colon - 2));
    }
    ASSERT_FALSE(calls.empty()) << "the spy wrote no call";
    EXPECT_EQ(calls.front(), "C_Initialize");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "C_Finalize"), 1);
    EXPECT_EQ(calls.back(), "C_Finalize");
}

TEST_F(TokenConnectionTest, WithoutModuleACardKeepsTheNoTokenState)
{
    install = std::make_unique<InstallDir>("");
    // The box comes while the window is being built, so it is announced before OpenFrame.
    Dialogs().ExpectMessage("PKCS#11 DLL not found !", "Tavro Manager", wxICON_INFORMATION);
    OpenFrame();
    // Called directly, the connection reports the program's own result code, cast so that both
    // sides have the same type.
    EXPECT_EQ(Manager().ConnectToken(0), CK_RV(RESULT_MODULE_NOT_LOADED));
    PostCardArrival();
    PumpPending();
    EXPECT_FALSE(Manager().cardPresent);
    EXPECT_EQ(Control<wxStaticText>("ID_STATICTEXT23")->GetLabelText(), "--");
    EXPECT_TRUE(Control<wxStaticText>("ID_STATICTEXT4")->IsShownOnScreen());
}

} // namespace
