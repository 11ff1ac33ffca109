// The Unlock Password page: the SO gives the user a new PIN, which also unblocks a locked one.
#include "TokenWindowTest.h"

#include "token/KeyrionManagerMain.h"
#include "ui/ChangePasswordPage.h"

#include <wx/textctrl.h>

namespace {

const wxString kError = "Tavro Manager - Error";
const wxString kLoginWrongPin = "The Password (PIN) is incorrect.\nConsecutive incorrect attempts will render the "
                                "Smartcard unusable.\nCheck the original correct PIN is being entered.";
// The second text for one wrong SO password: the login shows its own box first, then the unlock
// reports its result with this one.
const wxString kResultWrongPin =
    "The password (PIN) is incorrect.\nConsecutive incorrect attempts will lock the Smartcard.";

// Drives the three fields of the unlock page. Their control names do not run on in sequence: 4 is
// the SO password, 5 the new user PIN and 12 its confirmation.
class PinUnlockTest : public TokenWindowTest {
protected:
    void Fill(const wxString& soPassword, const wxString& fresh, const wxString& confirmation)
    {
        Type("ID_TEXTCTRL4", soPassword);
        Type("ID_TEXTCTRL5", fresh);
        Type("ID_TEXTCTRL12", confirmation);
    }

    void ExpectUnlocked() { Dialogs().ExpectMessage("Pin unlocked & changed", "Tavro Information:", wxICON_INFORMATION); }

    void ExpectFieldsEmpty()
    {
        for (const char* field : {"ID_TEXTCTRL4", "ID_TEXTCTRL5", "ID_TEXTCTRL12"})
            EXPECT_TRUE(Text(field).empty()) << field;
    }

    // The copy gives Login the non-const buffer it asks for. As the login runs through the
    // manager, its error boxes have to be queued before the call.
    CK_RV LoginAsUser(const std::string& pin)
    {
        std::string copy = pin;
        return Manager().Login(reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()), copy.size(), CKU_USER);
    }
};

TEST_F(PinUnlockTest, NewUserPinWithTheSoPassword)
{
    Connect();
    Fill(kSoPin, "2222", "2222");
    ExpectUnlocked();
    Click("ID_BUTTON9");
    ExpectFieldsEmpty();
    const auto logins = Calls("C_Login");
    ASSERT_EQ(logins.size(), 1u);
    // PKCS#11 allows C_InitPIN only while the SO is logged in, so the login has to be of this type
    // whatever PIN is being replaced.
    EXPECT_EQ(logins[0].userType, CKU_SO);
    EXPECT_EQ(PinOf(Calls("C_InitPIN").at(0)), "2222");
    // The SO's login serves the unlock alone and does not outlast it.
    EXPECT_FALSE(Manager().loggedIn);
    EXPECT_EQ(TryLogin(CKU_USER, "2222"), CKR_OK);
}

TEST_F(PinUnlockTest, AllFieldsEmptyLetsTheModuleCollectThePins)
{
    Connect();
    Module().SetProtectedPath(true);
    // Two pad entries are enough here, against three for a change: C_InitPIN does not ask for the
    // old user PIN.
    Module().PadPushPin(kSoPin);
    Module().PadPushPin("3333");
    ExpectUnlocked();
    Click("ID_BUTTON9");
    EXPECT_EQ(PinOf(Calls("C_Login").at(0)), "<null>");
    EXPECT_EQ(Calls("C_Login").at(0).userType, CKU_SO);
    EXPECT_EQ(PinOf(Calls("C_InitPIN").at(0)), "<null>");
    EXPECT_EQ(TryLogin(CKU_USER, "3333"), CKR_OK);
}

TEST_F(PinUnlockTest, IncompleteOrDifferingFieldsAreRefused)
{
    Connect();
    struct Case {
        const char* soPassword;
        const char* fresh;
        const char* confirmation;
        const char* text;
    };
    // As on the change page, emptiness comes first: the first row's new PIN and confirmation
    // differ too, yet it gets the text about empty fields.
    const Case cases[] = {
        {kSoPin, "2222", "", "Please fill all fields"},
        {"", "2222", "2222", "Please fill all fields"},
        {kSoPin, "2222", "22222", "The new PIN and the confirmed PIN must be the same"},
    };
    for (const Case& c : cases) {
        Fill(c.soPassword, c.fresh, c.confirmation);
        Dialogs().ExpectMessage(c.text, kError, wxICON_ERROR);
        Click("ID_BUTTON9");
        ExpectFieldsEmpty();
    }
    EXPECT_TRUE(Module().Journal().empty());
}

TEST_F(PinUnlockTest, WrongSoPasswordGivesTwoBoxesInOrder)
{
    Connect();
    Fill("00000000", "2222", "2222");
    Dialogs().ExpectMessage(kLoginWrongPin, kError, wxICON_ERROR);
    Dialogs().ExpectMessage(kResultWrongPin, kError, wxICON_ERROR);
    Click("ID_BUTTON9");
    // With the SO login refused, the unlock stops before it touches the user PIN.
    EXPECT_TRUE(Calls("C_InitPIN").empty());
}

TEST_F(PinUnlockTest, LockedSoPasswordGivesOnlyTheLoginsBox)
{
    Connect();
    // A lock is told once, by the login. Unlike a wrong password it brings no second box from the
    // result, and a second one would fail the test.
    Module().SetPinLocked(CKU_SO, true);
    Fill(kSoPin, "2222", "2222");
    // The lock text follows the chooser of the Change Password page, which shows the user PIN.
    Dialogs().ExpectMessage(
        "Your user PIN has been locked. Please contact your Administrator or unlock your PIN using your PUK", kError,
        wxICON_ERROR);
    Click("ID_BUTTON9");
}

TEST_F(PinUnlockTest, InitPinFailures)
{
    Connect();
    // The SO password is right, so the login passes and the failure comes from C_InitPIN itself.
    Module().AddFault("C_InitPIN", CKR_PIN_LEN_RANGE, TM_ANY_CLASS, 1);
    Fill(kSoPin, "2", "2");
    Dialogs().ExpectMessage("Invalid PIN length", kError, wxICON_ERROR);
    Click("ID_BUTTON9");

    // A lock reported by C_InitPIN is not told again.
    Module().AddFault("C_InitPIN", CKR_PIN_LOCKED, TM_ANY_CLASS, 1);
    Fill(kSoPin, "2222", "2222");
    Click("ID_BUTTON9");
    // One logout for each of the two attempts: a failed C_InitPIN must not leave the SO logged in.
    EXPECT_EQ(Calls("C_Logout").size(), 2u);
}

TEST_F(PinUnlockTest, CancelledSoLoginShowsOnlyActionCancelled)
{
    Connect();
    Module().SetProtectedPath(true);
    // The same cancel shows no box on the change page; here the unlock reports it.
    Module().PadPushResult(CKR_CANCEL);
    Dialogs().ExpectMessage("Action cancelled by user", kError, wxICON_ERROR);
    Click("ID_BUTTON9");
}

TEST_F(PinUnlockTest, UserLoggedInBeforeIsLoggedInWithTheNewPin)
{
    Connect();
    ASSERT_EQ(LoginAsUser(kUserPin), CKR_OK);
    Module().ClearJournal();
    Fill(kSoPin, "4444", "4444");
    ExpectUnlocked();
    Click("ID_BUTTON9");
    const auto logins = Calls("C_Login");
    // The SO's login for the unlock comes first, then the user's. The second has to carry the new
    // PIN, because C_InitPIN has replaced the one the user logged in with.
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1].userType, CKU_USER);
    EXPECT_EQ(PinOf(logins[1]), "4444");
    EXPECT_TRUE(Manager().loggedIn);
}

TEST_F(PinUnlockTest, FailedUnlockLogsNobodyInAgain)
{
    Connect();
    ASSERT_EQ(LoginAsUser(kUserPin), CKR_OK);
    Module().ClearJournal();
    Fill("00000000", "4444", "4444");
    Dialogs().ExpectMessage(kLoginWrongPin, kError, wxICON_ERROR);
    Dialogs().ExpectMessage(kResultWrongPin, kError, wxICON_ERROR);
    Click("ID_BUTTON9");
    const auto logins = Calls("C_Login");
    // The user's login was given up for the SO's attempt and is not restored. The typed PIN was
    // not set on the token, so trying it for the user would only spend one of the user's tries.
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].userType, CKU_SO);
    EXPECT_FALSE(Manager().loggedIn);
}

TEST_F(PinUnlockTest, SignaturePinChosenOnTheChangePageIsNotUsedHere)
{
    Connect(TLXTEST_MODULE);
    // The choice made on the other page must not turn this login into a signature login.
    ChoosePinKind(ChangePasswordPage::kSignaturePinIndex);
    Fill(kSoPin, "5555", "5555");
    ExpectUnlocked();
    Click("ID_BUTTON9");
    EXPECT_TRUE(Calls("KX_Login").empty());
    EXPECT_EQ(Calls("C_Login").at(0).userType, CKU_SO);
    EXPECT_EQ(PinOf(Calls("C_Login").at(0)), kSoPin);
}

TEST_F(PinUnlockTest, ItsPinKindHasNoInfluence)
{
    Connect();
    // Despite its name this control is a text field. ChangeValue sets the text without sending a
    // text event, so the test shows that the unlock does not read it.
    Control<wxTextCtrl>("ID_COMBOBOX2")->ChangeValue("SO Password");
    Fill(kSoPin, "5555", "5555");
    ExpectUnlocked();
    Click("ID_BUTTON9");
    EXPECT_EQ(Calls("C_Login").at(0).userType, CKU_SO);
}

TEST_F(PinUnlockTest, LockedUserPinIsUnlocked)
{
    Connect();
    Module().SetLockAfter(3);
    // With a limit of 3, each of the three wrong tries still reports a wrong PIN, the third
    // included. Only the fourth call meets the lock, and it does so although its PIN is right.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Dialogs().ExpectMessage(kLoginWrongPin, kError, wxICON_ERROR);
        EXPECT_EQ(LoginAsUser("0000"), CKR_PIN_INCORRECT);
    }
    Dialogs().ExpectMessage(
        "Your user PIN has been locked. Please contact your Administrator or unlock your PIN using your PUK", kError,
        wxICON_ERROR);
    EXPECT_EQ(LoginAsUser(kUserPin), CKR_PIN_LOCKED);

    Fill(kSoPin, "6666", "6666");
    ExpectUnlocked();
    Click("ID_BUTTON9");
    // C_InitPIN has both set the new PIN and lifted the lock. No box is queued for this login, so
    // it has to succeed quietly.
    EXPECT_EQ(LoginAsUser("6666"), CKR_OK);
}

} // namespace
