// The Change Password page: validation, the shared login, C_SetPIN and the signature PIN.
#include "TokenWindowTest.h"

#include "token/KeyrionManagerMain.h"
#include "ui/ChangePasswordPage.h"

#include <wx/combobox.h>
#include <wx/stattext.h>

namespace {

// The text for a wrong PIN refused by the login. A wrong old PIN refused by C_SetPIN has another
// text, spelled out in SignatureKindWithoutVendorSetPinUsesTheStandardChange.
const wxString kWrongPinText = "The Password (PIN) is incorrect.\nConsecutive incorrect attempts will render the "
                               "Smartcard unusable.\nCheck the original correct PIN is being entered.";
const wxString kUserLockedText =
    "Your user PIN has been locked. Please contact your Administrator or unlock your PIN using your PUK";
const wxString kSignatureLockedText =
    "Your Signature PIN has been locked. Please proceed to City Hall to unlock your card.";
const wxString kError = "Tavro Manager - Error";

// Drives the page's three fields and its button. The tests queue the expected boxes before they
// click, because the click runs the whole change, boxes included, and the journal is read straight
// after it.
class PinChangeTest : public TokenWindowTest {
protected:
    void Fill(const wxString& current, const wxString& fresh, const wxString& confirmation)
    {
        Type("ID_TEXTCTRL1", current);
        Type("ID_TEXTCTRL2", fresh);
        Type("ID_TEXTCTRL3", confirmation);
    }

    // The page has to forget the typed PINs after a success as well as after a refusal, so both
    // kinds of test call this.
    void ExpectFieldsEmpty()
    {
        for (const char* field : {"ID_TEXTCTRL1", "ID_TEXTCTRL2", "ID_TEXTCTRL3"})
            EXPECT_TRUE(Text(field).empty()) << field;
    }
};

TEST_F(PinChangeTest, AllFieldsEmptyLetsTheModuleCollectBothPins)
{
    Connect();
    // With a protected path the manager passes null PINs and the module takes them from the pad in
    // the order pushed. C_Login uses up one entry and C_SetPIN two, so the user PIN is queued
    // twice.
    Module().SetProtectedPath(true);
    Module().PadPushPin(kUserPin); // login
    Module().PadPushPin(kUserPin); // old PIN of the change
    Module().PadPushPin("8642");   // new PIN
    Click("ID_BUTTON7");
    const auto logins = Calls("C_Login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(PinOf(logins[0]), "<null>");
    const auto changes = Calls("C_SetPIN");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(PinOf(changes[0]), "<null>");
    EXPECT_EQ(NewPinOf(changes[0]), "<null>");
    EXPECT_EQ(changes[0].rv, CKR_OK);
    EXPECT_FALSE(Manager().loggedIn);
    // A login with the new PIN shows that the token really holds it, which the CKR_OK of C_SetPIN
    // alone would not.
    EXPECT_EQ(TryLogin(CKU_USER, "8642"), CKR_OK);
}

TEST_F(PinChangeTest, IncompleteOrDifferingFieldsAreRefusedBeforeTheModule)
{
    Connect();
    struct Case {
        const char* current;
        const char* fresh;
        const char* confirmation;
        const char* text;
    };
    // The first row also differs from its confirmation, yet gets the text about empty fields, so
    // emptiness is checked before equality. The last two rows show that a longer confirmation and
    // a difference in case both count as different. Three empty fields are missing here because
    // they are a valid request to collect the PINs elsewhere.
    const Case cases[] = {
        {"1234", "5678", "", "Please fill all fields"},
        {"1234", "", "5678", "Please fill all fields"},
        {"", "5678", "5678", "Please fill all fields"},
        {"1234", "5678", "56789", "The new PIN and the confirmed PIN must be the same"},
        {"1234", "abcd", "abcD", "The new PIN and the confirmed PIN must be the same"},
    };
    for (const Case& c : cases) {
        Fill(c.current, c.fresh, c.confirmation);
        Dialogs().ExpectMessage(c.text, kError, wxICON_ERROR);
        Click("ID_BUTTON7");
        // A refusal clears the fields too, so each row has to fill in all three again.
        ExpectFieldsEmpty();
    }
    // Not even a login may be tried. This also relies on Connect leaving the journal empty.
    EXPECT_TRUE(Module().Journal().empty());
}

TEST_F(PinChangeTest, UserPinChangedAndNotLoggedInAfterwards)
{
    Connect();
    Fill(kUserPin, "2468", "2468");
    Dialogs().ExpectMessage("PIN Successfully Changed", "Tavro Manager", wxICON_INFORMATION);
    Click("ID_BUTTON7");
    ExpectFieldsEmpty();
    // After the box the token is asked whether it is still the one the window shows.
    EXPECT_EQ(CallSequence(), (std::vector<std::string>{"C_Login", "C_SetPIN", "C_GetTokenInfo", "C_Logout"}));
    // The login was made for the change alone. As nobody was logged in before it, the change ends
    // with a logout.
    EXPECT_FALSE(Manager().loggedIn);
    EXPECT_EQ(TryLogin(CKU_USER, "2468"), CKR_OK);
}

TEST_F(PinChangeTest, SoPasswordChangedWithoutLoggingInWithIt)
{
    Connect();
    ChoosePinKind(ChangePasswordPage::kSoPasswordIndex);
    Fill(kSoPin, "87654321", "87654321");
    Dialogs().ExpectMessage("PIN Successfully Changed", "Tavro Manager", wxICON_INFORMATION);
    Click("ID_BUTTON7");
    const auto logins = Calls("C_Login");
    // Exactly one login: with nobody logged in before the change, there is no state to restore by
    // a second one.
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].userType, CKU_SO);
    EXPECT_EQ(PinOf(logins[0]), kSoPin);
    EXPECT_EQ(Calls("C_SetPIN").size(), 1u);
    EXPECT_FALSE(Manager().loggedIn);
    EXPECT_EQ(TryLogin(CKU_SO, "87654321"), CKR_OK);
}

TEST_F(PinChangeTest, SoPasswordChangedWhileTheUserIsLoggedInIsNeverTriedAsTheUserPin)
{
    Connect();
    // Login takes a pointer to non-const bytes, so the PIN is first copied into a string whose
    // buffer can be handed over.
    std::string pin = kUserPin;
    ASSERT_EQ(Manager().Login(reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size(), CKU_USER), CKR_OK);
    Module().ClearJournal();
    ChoosePinKind(ChangePasswordPage::kSoPasswordIndex);
    Fill(kSoPin, "87654321", "87654321");
    Dialogs().ExpectMessage("PIN Successfully Changed", "Tavro Manager", wxICON_INFORMATION);
    // The private objects the user saw are shown again: the user's own PIN is asked for.
    Dialogs().ExpectTextEntry("Tavro Manager", "Please enter your user PIN:", wxString(kUserPin));
    Click("ID_BUTTON7");
    // The SO login made for the change is expected and skipped. What must not happen is a user
    // login that carries the new SO password, since each wrong user PIN brings the card nearer to
    // its lock.
    for (const TmCall& login : Calls("C_Login")) {
        if (login.userType == CKU_USER) {
            EXPECT_EQ(PinOf(login), kUserPin) << "a user login with the new SO password";
        }
    }
}

TEST_F(PinChangeTest, SignaturePinChangedWhileTheUserIsLoggedInIsNeverTriedAsTheUserPin)
{
    Connect(TLXTEST_MODULE);
    std::string pin = kUserPin;
    ASSERT_EQ(Manager().Login(reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size(), CKU_USER), CKR_OK);
    // With a limit on wrong tries set, a wrong user PIN leaves a trace in the token's flags, which
    // the check of CKF_USER_PIN_COUNT_LOW below looks for.
    Module().SetLockAfter(3);
    Module().ClearJournal();
    ChoosePinKind(ChangePasswordPage::kSignaturePinIndex);
    Fill("5678", "1357", "1357");
    Dialogs().ExpectMessage("Signature PIN Successfully Changed", "Tavro Manager", wxICON_INFORMATION);
    // The private objects the user saw are shown again: the user's own PIN is asked for.
    Dialogs().ExpectTextEntry("Tavro Manager", "Please enter your user PIN:", wxString(kUserPin));
    Click("ID_BUTTON7");
    // No filter by user type is needed here: the signature login goes through KX_Login, so each
    // C_Login in the journal has to be the user's own.
    for (const TmCall& login : Calls("C_Login"))
        EXPECT_EQ(PinOf(login), kUserPin) << "a user login with the new signature PIN";
    CK_TOKEN_INFO info = {};
    ASSERT_EQ(Module().Functions()->C_GetTokenInfo(Manager().slotList.at(size_t(Manager().currentSlot)), &info), CKR_OK);
    EXPECT_FALSE(info.flags & CKF_USER_PIN_COUNT_LOW) << "a user PIN try was spent";
    // The user was logged in before the change and has to be so afterwards, by means of the PIN
    // asked for in the second box.
    EXPECT_TRUE(Manager().loggedIn);
}

TEST_F(PinChangeTest, CardRemovedWhileABoxIsOpenIsHandledAfterTheChange)
{
    Connect();
    Fill("9999", "2468", "2468");
    // The callback posts the removal and pumps events while the box is still open, so the removal
    // arrives in the middle of the change.
    Dialogs().ExpectMessage(kWrongPinText, kError, wxICON_ERROR, wxID_OK, [&] {
        PostCardRemoval();
        PumpPending();
    });
    Click("ID_BUTTON7");
    // The removal is put off while the change is running; this second pump lets it be handled once
    // the click has returned.
    PumpPending();
    // The change stops at the box, whose card has left: no logout reaches the reader; then the
    // removal finalises the module.
    EXPECT_EQ(CallSequence(), (std::vector<std::string>{"C_Login", "C_Finalize"}));
    EXPECT_EQ(Control<wxStaticText>("ID_STATICTEXT23")->GetLabelText(), "--");
}

TEST_F(PinChangeTest, UserLoggedInBeforeIsLoggedInAgainWithTheNewPin)
{
    Connect();
    std::string pin = kUserPin;
    ASSERT_EQ(Manager().Login(reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size(), CKU_USER), CKR_OK);
    // Drops the login made as preparation, so that the count of two below covers only what the
    // change itself does.
    Module().ClearJournal();
    Fill(kUserPin, "2468", "2468");
    Dialogs().ExpectMessage("PIN Successfully Changed", "Tavro Manager", wxICON_INFORMATION);
    Click("ID_BUTTON7");
    const auto logins = Calls("C_Login");
    // The first login proves the old PIN for the change. The second restores the user's login and
    // needs the new PIN, because the old one is no longer valid by then.
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(PinOf(logins[0]), kUserPin);
    EXPECT_EQ(PinOf(logins[1]), "2468");
    EXPECT_EQ(logins[1].rv, CKR_OK);
    EXPECT_TRUE(Manager().loggedIn);
}

TEST_F(PinChangeTest, WrongCurrentPinGivesOneBoxAndEmptyFields)
{
    Connect();
    Fill("9999", "2468", "2468");
    Dialogs().ExpectMessage(kWrongPinText, kError, wxICON_ERROR);
    Click("ID_BUTTON7");
    PumpPending();
    ExpectFieldsEmpty();
    EXPECT_TRUE(Calls("C_SetPIN").empty());
    // The failed login is still followed by one logout, unlike in the test where the card leaves
    // while the box is open.
    EXPECT_EQ(Calls("C_Logout").size(), 1u);
    EXPECT_FALSE(Manager().contentLoaded);
}

TEST_F(PinChangeTest, CancelInTheModulesPromptShowsNothing)
{
    Connect();
    Module().SetProtectedPath(true);
    // The pad answers with a cancel instead of a PIN. No box is queued, so an error text for the
    // user's own cancel would fail the test.
    Module().PadPushResult(CKR_CANCEL);
    Click("ID_BUTTON7");
    EXPECT_TRUE(Calls("C_SetPIN").empty());
    EXPECT_FALSE(Manager().loggedIn);
}

TEST_F(PinChangeTest, LockReportedByLoginAndBySetPinHaveTheirOwnTexts)
{
    Connect();
    Module().SetPinLocked(CKU_USER, true);
    Fill(kUserPin, "2468", "2468");
    Dialogs().ExpectMessage(kUserLockedText, kError, wxICON_ERROR);
    Click("ID_BUTTON7");

    // The lock is lifted so that the login passes and CKR_PIN_LOCKED comes from C_SetPIN alone.
    // The short text then shows that the wording depends on the step that failed.
    Module().SetPinLocked(CKU_USER, false);
    Module().AddFault("C_SetPIN", CKR_PIN_LOCKED);
    Fill(kUserPin, "2468", "2468");
    Dialogs().ExpectMessage("PIN locked", kError, wxICON_ERROR);
    Click("ID_BUTTON7");
}

TEST_F(PinChangeTest, SignaturePinWithTheVendorFunctions)
{
    Connect(TLXTEST_MODULE);
    auto* chooser = Control<wxComboBox>("ID_COMBOBOX1");
    ASSERT_EQ(chooser->GetCount(), 3u);
    EXPECT_EQ(chooser->GetString(2), "Signature PIN");
    ChoosePinKind(ChangePasswordPage::kSignaturePinIndex);
    Fill("5678", "1357", "1357");
    Dialogs().ExpectMessage("Signature PIN Successfully Changed", "Tavro Manager", wxICON_INFORMATION);
    Click("ID_BUTTON7");
    // Login and change both use the vendor functions, while the logouts remain the standard
    // C_Logout. There are two of them here, against one in the change of the user PIN.
    EXPECT_EQ(CallSequence(),
              (std::vector<std::string>{"KX_Login", "KX_SetPIN", "C_GetTokenInfo", "C_Logout", "C_Logout"}));
    EXPECT_EQ(NewPinOf(Calls("KX_SetPIN").at(0)), "1357");
    EXPECT_TRUE(Calls("C_Login").empty());
}

TEST_F(PinChangeTest, SignaturePinLockedGivesTheSignatureText)
{
    Connect(TLXTEST_MODULE);
    Module().SetPinLocked(TM_SIGNATURE_PIN, true);
    ChoosePinKind(ChangePasswordPage::kSignaturePinIndex);
    Fill("5678", "1357", "1357");
    Dialogs().ExpectMessage(kSignatureLockedText, kError, wxICON_ERROR);
    Click("ID_BUTTON7");
}

TEST_F(PinChangeTest, SignatureKindWithoutVendorSetPinUsesTheStandardChange)
{
    Connect(TLXTEST_KXLOGIN_MODULE);
    // This module has KX_Login but no vendor function for the change, and the signature kind is
    // offered all the same.
    ASSERT_EQ(Control<wxComboBox>("ID_COMBOBOX1")->GetCount(), 3u);
    Module().SetSignatureUserPin(std::string(kUserPin));
    ChoosePinKind(ChangePasswordPage::kSignaturePinIndex);
    Fill("5678", "1357", "1357");
    // The standard change checks the old PIN against the user PIN, which the signature PIN is not.
    Dialogs().ExpectMessage("The password (PIN) is incorrect.\nConsecutive incorrect attempts will lock the Smartcard.",
                            kError, wxICON_ERROR);
    Click("ID_BUTTON7");
    // The signature PIN passes the vendor login, and only the standard C_SetPIN after it refuses.
    // The box is therefore the one for a failed change, not the one for a failed login.
    EXPECT_EQ(Calls("KX_Login").size(), 1u);
    EXPECT_EQ(Calls("C_SetPIN").size(), 1u);
}

TEST_F(PinChangeTest, WithoutVendorFunctionsThereIsNoSignatureKind)
{
    Connect(TLXTEST_NOKX_MODULE);
    EXPECT_EQ(Control<wxComboBox>("ID_COMBOBOX1")->GetCount(), 2u);
}

TEST_F(PinChangeTest, WithoutModuleTheChangeIsRefused)
{
    install = std::make_unique<InstallDir>("");
    // Opening the frame already raises this box, so it is queued before OpenFrame. The click below
    // then has an error box of its own.
    Dialogs().ExpectMessage("PKCS#11 DLL not found !", "Tavro Manager", wxICON_INFORMATION);
    OpenFrame();
    Fill("1", "2", "2");
    Dialogs().ExpectMessage("Unable to load PKCS#11 module", kError, wxICON_ERROR);
    Click("ID_BUTTON7");
    ExpectFieldsEmpty();
}

} // namespace
