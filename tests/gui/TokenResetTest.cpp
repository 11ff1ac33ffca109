// The Reset Token page: validation, the confirmation, C_InitToken and the new PINs.
#include "TokenWindowTest.h"

#include "token/KeyrionManagerMain.h"
#include "token_content.h"
#include "ui/ChangePasswordPage.h"
#include "ui/ContentPage.h"
#include "ui/ObjectTree.h"

#include <wx/notebook.h>

#include <cstring>

namespace {

const wxString kError = "Tavro Manager - Error";

// The window is connected to the test module before each test starts. With this setup the notebook
// has five pages, so the Reset Token page can be reached.
class TokenResetTest : public TokenWindowTest {
protected:
    void SetUp() override { Connect(TLXTEST_MODULE, true); }

    // Only the SO password and the label must be given. All six fields are typed on each call, in
    // the order of the page, so a left-out argument is typed too and a round does not lean on what
    // an earlier one put there.
    void Fill(const wxString& soPassword, const wxString& label, const wxString& newSo = "",
              const wxString& newSoConfirmation = "", const wxString& userPin = "",
              const wxString& userPinConfirmation = "")
    {
        Type("ID_TEXTCTRL6", soPassword);
        Type("ID_TEXTCTRL7", label);
        Type("ID_TEXTCTRL8", newSo);
        Type("ID_TEXTCTRL9", newSoConfirmation);
        Type("ID_TEXTCTRL10", userPin);
        Type("ID_TEXTCTRL11", userPinConfirmation);
    }

    // The program's most destructive question: a warning, not an error.
    void Confirm(int answer = wxID_OK)
    {
        // The answer has to be queued before the click on ID_BUTTON4, because the question comes
        // up while that click is being handled.
        Dialogs().ExpectMessage("Are you sure?", "Tavro Manager - Warning", wxICON_WARNING, answer);
    }

    void ExpectFieldsEmpty()
    {
        // The expectations do not stop at the first failure, so one run names each field that kept
        // its text.
        for (const char* field : {"ID_TEXTCTRL6", "ID_TEXTCTRL7", "ID_TEXTCTRL8", "ID_TEXTCTRL9", "ID_TEXTCTRL10",
                                  "ID_TEXTCTRL11"})
            EXPECT_TRUE(Text(field).empty()) << field;
    }

    std::string LabelField()
    {
        const auto calls = Calls("C_InitToken");
        // A readable marker is returned instead of indexing an empty vector, so a reset that never
        // reached the module fails with a clear text.
        if (calls.empty())
            return "<no C_InitToken>";
        // The label in C_InitToken is a fixed field padded with blanks and has no closing null, so
        // the length is passed explicitly. Only the first call is read; a test that resets twice
        // must take the second from the journal itself.
        return std::string(reinterpret_cast<const char*>(calls[0].label), sizeof(calls[0].label));
    }
};

TEST_F(TokenResetTest, AdministratorsWindowShowsTheResetPageAfterContent)
{
    auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
    ASSERT_EQ(notebook->GetPageCount(), 5u);
    EXPECT_EQ(notebook->GetPageText(3), "Content");
    EXPECT_EQ(notebook->GetPageText(4), "Reset Token");
}

TEST_F(TokenResetTest, FieldsAreCheckedBeforeAnythingHappens)
{
    struct Case {
        std::vector<wxString> fields; // SO, label, new SO, confirmation, user PIN, confirmation
        const char* text;
    };
    // The last two rows pin down the comparison of the user PINs: "1111" against "11112" shows
    // that a matching beginning is not enough, and "abcd" against "ABCD" that case counts.
    const Case cases[] = {
        {{"", "Label"}, "Please fill all mandatory fields"},
        {{kSoPin, ""}, "Please fill all mandatory fields"},
        {{kSoPin, "Label", "87654321", ""}, "The new SO password and the confirmed SO password must be the same"},
        {{kSoPin, "Label", "", "87654321"}, "The new SO password and the confirmed SO password must be the same"},
        {{kSoPin, "Label", "", "", "1111", "11112"}, "The new User password and the confirmed password must be the same"},
        {{kSoPin, "Label", "", "", "abcd", "ABCD"}, "The new User password and the confirmed password must be the same"},
    };
    for (const Case& c : cases) {
        std::vector<wxString> f = c.fields;
        // Rows may stop after the last field they care about. A row of two becomes six strings
        // here, so f[2] to f[5] exist when Fill reads them.
        f.resize(6);
        Fill(f[0], f[1], f[2], f[3], f[4], f[5]);
        // No Confirm() is queued, since a failed check must come before the question and not after
        // it.
        Dialogs().ExpectMessage(c.text, kError, wxICON_ERROR);
        Click("ID_BUTTON4");
        ExpectFieldsEmpty();
    }
    // Read once after the whole loop, so a single module call in one of the six rounds is enough
    // to fail.
    EXPECT_TRUE(Module().Journal().empty());
}

TEST_F(TokenResetTest, CancelLeavesTheTokenUntouched)
{
    Fill(kSoPin, "Renamed");
    Confirm(wxID_CANCEL);
    Click("ID_BUTTON4");
    ExpectFieldsEmpty();
    // Even the C_GetTokenInfo that opens an accepted reset must not appear: the module is left
    // alone until the question is answered with OK.
    EXPECT_TRUE(Module().Journal().empty());
}

TEST_F(TokenResetTest, MandatoryFieldsOnlyReinitialiseWithoutPins)
{
    Fill(kSoPin, "Renamed");
    Confirm();
    // The session is closed ahead of C_InitToken because PKCS#11 refuses to initialise a token
    // that has a session open.
    Click("ID_BUTTON4");
    // The confirmation was a box: the token is asked first whether it is still the one shown; after
    // the initialisation its new label is taken as the shown token's.
    EXPECT_EQ(CallSequence(), (std::vector<std::string>{"C_GetTokenInfo", "C_CloseSession", "C_InitToken",
                                                        "C_GetTokenInfo", "C_OpenSession", "C_Logout"}));
    // "Renamed" takes 7 bytes, and 25 blanks fill the field up to 32.
    EXPECT_EQ(LabelField(), "Renamed" + std::string(25, ' '));
    EXPECT_EQ(PinOf(Calls("C_InitToken").at(0)), kSoPin);
    // No user PIN yet on the fresh token.
    EXPECT_EQ(TryLogin(CKU_USER, kUserPin), CKR_USER_PIN_NOT_INITIALIZED);
}

TEST_F(TokenResetTest, LongLabelIsCutOnACharacterBoundary)
{
    // 30 ASCII bytes, then two-byte characters: the first one ends at byte 32, the next would not fit.
    const wxString label = wxString(std::string(30, 'x')) + wxString::FromUTF8("\xC3\xA9\xC3\xA8\xC3\xA0");
    // The label is 36 bytes long in UTF-8: 30 plus three characters of two bytes. The cut at 32
    // keeps the first of the three and leaves no room for padding.
    Fill(kSoPin, label);
    Confirm();
    Click("ID_BUTTON4");
    EXPECT_EQ(LabelField(), std::string(30, 'x') + "\xC3\xA9");

    // 31 bytes and a two-byte character make 33, so the limit falls inside the character. It has
    // to be dropped whole, and a blank takes byte 32.
    const wxString odd = wxString(std::string(31, 'y')) + wxString::FromUTF8("\xC3\xA9");
    Fill(kSoPin, odd);
    Confirm();
    Click("ID_BUTTON4");
    const auto calls = Calls("C_InitToken");
    // The journal still holds the first reset, so the second label is in calls[1].
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(calls[1].label), 32), std::string(31, 'y') + " ");
}

TEST_F(TokenResetTest, NewSoPasswordAndUserPin)
{
    Fill(kSoPin, "Fresh", "87654321", "87654321", "9999", "9999");
    Confirm();
    // The boxes are expected in the order of the work: the SO password is changed first, then the
    // user PIN is set.
    Dialogs().ExpectMessage("PIN Successfully Changed", "Tavro Manager", wxICON_INFORMATION);
    Dialogs().ExpectMessage("Pin unlocked & changed", "Tavro Information:", wxICON_INFORMATION);
    Click("ID_BUTTON4");
    const auto initPin = Calls("C_InitPIN");
    ASSERT_EQ(initPin.size(), 1u);
    EXPECT_EQ(PinOf(initPin[0]), "9999");
    // Setting the PINs needs a login, but the program must not count itself as logged in
    // afterwards.
    EXPECT_FALSE(Manager().loggedIn);
    // The PINs are tried on the token itself, so the success boxes alone do not pass the test.
    EXPECT_EQ(TryLogin(CKU_USER, "9999"), CKR_OK);
    EXPECT_EQ(TryLogin(CKU_SO, "87654321"), CKR_OK);
}

TEST_F(TokenResetTest, RefusedNewSoPasswordLeavesTheTypedOneInUse)
{
    // C_SetPIN is made to fail after the token has already been initialised with the typed SO
    // password.
    Module().AddFault("C_SetPIN", CKR_PIN_LEN_RANGE, TM_ANY_CLASS, 1);
    Fill(kSoPin, "Fresh", "87654321", "87654321", "9999", "9999");
    Confirm();
    Dialogs().ExpectMessage("Invalid PIN length", kError, wxICON_ERROR);
    // The refused SO change does not end the reset: the user PIN is still set.
    Dialogs().ExpectMessage("Pin unlocked & changed", "Tavro Information:", wxICON_INFORMATION);
    Click("ID_BUTTON4");
    // Each SO login in the journal must have used the typed password and succeeded. Logging in
    // with the refused new one would fail and cost an attempt.
    for (const TmCall& login : Calls("C_Login")) {
        if (login.userType == CKU_SO) {
            EXPECT_EQ(PinOf(login), kSoPin);
            EXPECT_EQ(login.rv, CKR_OK);
        }
    }
    EXPECT_EQ(TryLogin(CKU_SO, kSoPin), CKR_OK);
    EXPECT_EQ(TryLogin(CKU_USER, "9999"), CKR_OK);
}

TEST_F(TokenResetTest, SignaturePinChosenOnTheChangePageIsNotUsedHere)
{
    // The choice is made on another page before the reset, which must go on using the ordinary
    // user and SO PINs.
    ChoosePinKind(ChangePasswordPage::kSignaturePinIndex);
    Fill(kSoPin, "Fresh", "87654321", "87654321", "9999", "9999");
    Confirm();
    Dialogs().ExpectMessage("PIN Successfully Changed", "Tavro Manager", wxICON_INFORMATION);
    Dialogs().ExpectMessage("Pin unlocked & changed", "Tavro Information:", wxICON_INFORMATION);
    Click("ID_BUTTON4");
    EXPECT_TRUE(Calls("KX_Login").empty());
    EXPECT_TRUE(Calls("KX_SetPIN").empty());
    EXPECT_EQ(TryLogin(CKU_SO, "87654321"), CKR_OK);
}

TEST_F(TokenResetTest, WrongSoPasswordLeavesTheSessionClosed)
{
    Fill("00000000", "Renamed");
    Confirm();
    Dialogs().ExpectMessage("The password (PIN) is incorrect.\nConsecutive incorrect attempts will lock the Smartcard.",
                            kError, wxICON_ERROR);
    Click("ID_BUTTON4");
    // The sequence ends at the failed C_InitToken. The old session was closed before it, and no
    // C_OpenSession follows.
    EXPECT_EQ(CallSequence(), (std::vector<std::string>{"C_GetTokenInfo", "C_CloseSession", "C_InitToken"}));
}

TEST_F(TokenResetTest, TokenIsEmptyAfterwards)
{
    CK_FUNCTION_LIST_PTR p11 = Module().Functions();
    const CK_SLOT_ID slot = Manager().slotList.at(size_t(Manager().currentSlot));
    tavro::test::TokenContent content(p11, slot, kUserPin);
    tavro::test::NewCertificate certificate;
    certificate.commonName = "Someone";
    certificate.label = "Someone";
    certificate.id = {0x42};
    content.AddCertificate(certificate);
    content.AddData("notes", {1, 2, 3});
    // The token must hold something first, or finding it empty at the end would prove nothing.
    ASSERT_EQ(content.ListObjects().size(), 4u);

    // The objects were written by the test and not by the window, so the window has to read the
    // content again before its tree shows them.
    Manager().ClearContent();
    Manager().LoadContent(false);
    ASSERT_GT(Control<ObjectTree>("ID_TREECTRL1")->AllItems().size(), 1u);

    // A user PIN is set here because the last look at the token logs in with it; a reset without
    // one leaves the user PIN uninitialised.
    Fill(kSoPin, "Emptied", "", "", "1111", "1111");
    Confirm();
    Dialogs().ExpectMessage("Pin unlocked & changed", "Tavro Information:", wxICON_INFORMATION);
    Click("ID_BUTTON4");
    EXPECT_TRUE(tavro::test::TokenContent(p11, slot, "1111").ListObjects().empty());
    // The tree is emptied; nothing refers to its former items.
    EXPECT_TRUE(Control<ObjectTree>("ID_TREECTRL1")->AllItems().empty());
    EXPECT_FALSE(frame->Content().TreeItems().folder.IsOk());
    for (const wxDataViewItem& item : frame->Content().TreeItems().certificates)
        EXPECT_FALSE(item.IsOk());
}

} // namespace
