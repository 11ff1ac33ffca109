// The program's own PIN prompt: asked where the token cannot collect a PIN itself, never where it can.
#include "TokenWindowTest.h"

#include "freed_secret_watch.h"
#include "token/KeyrionManagerMain.h"
#include "token/PinQuestions.h"
#include "ui/BoxConversation.h"
#include "ui/ChangePasswordPage.h"

#include <cstring>
#include <functional>

namespace {

using tavro::test::FreedSecretWatch;

const wxString kCaption = "Tavro Manager";
const wxString kNewPrompt = "Please enter the new password:";
const wxString kConfirmPrompt = "Please confirm the new password:";

class PinPromptTest : public TokenWindowTest {
protected:
    // A null PIN of length 0 tells the manager that the caller has none. It then either prompts
    // for one or, on a token with a protected path, passes the null on to the module.
    CK_RV LoginWithoutPin(CK_USER_TYPE userType, bool signature = false)
    {
        return Manager().Login(nullptr, 0, userType, signature);
    }
};

TEST_F(PinPromptTest, AsksWhichPinAndPassesWhatWasTyped)
{
    Connect(TLXTEST_MODULE);
    struct Case {
        CK_USER_TYPE userType;
        bool signature;
        const char* prompt;
        const char* typed;
        const char* function;
    };
    // The signature row keeps CKU_USER as its type; the separate flag selects both the prompt and
    // KX_Login.
    const Case cases[] = {
        {CKU_USER, false, "Please enter your user PIN:", kUserPin, "C_Login"},
        {CKU_SO, false, "Please enter the SO password:", kSoPin, "C_Login"},
        {CKU_USER, true, "Please enter your signature PIN:", "5678", "KX_Login"},
    };
    for (const Case& c : cases) {
        Module().ClearJournal();
        Dialogs().ExpectTextEntry(kCaption, c.prompt, wxString(c.typed));
        EXPECT_EQ(LoginWithoutPin(c.userType, c.signature), CKR_OK) << c.prompt;
        const auto logins = Calls(c.function);
        ASSERT_EQ(logins.size(), 1u) << c.prompt;
        EXPECT_EQ(PinOf(logins[0]), c.typed) << c.prompt;
        // The logout goes straight to the module and so leaves the manager's flag alone, which is
        // why the flag is reset by hand. Without the logout the next row would fail, as PKCS#11
        // refuses a login while another user type is logged in.
        Manager().p11.C_Logout(Manager().session);
        Manager().loggedIn = false;
    }
}

TEST_F(PinPromptTest, CancelIsTheUsersCancel)
{
    Connect();
    // Set beforehand so that the last check proves the cancel resets it, rather than finding a
    // value that was false all along.
    Manager().contentLoaded = true;
    // No value stands for Cancel. An empty string would be Ok with nothing typed, which gets an
    // error box instead.
    Dialogs().ExpectTextEntry("Tavro Manager", "Please enter your user PIN:", std::nullopt);
    EXPECT_EQ(LoginWithoutPin(CKU_USER), CKR_CANCEL);
    EXPECT_TRUE(Calls("C_Login").empty());
    EXPECT_FALSE(Manager().loggedIn);
    EXPECT_FALSE(Manager().contentLoaded);
}

TEST_F(PinPromptTest, EmptyFieldsGetEveryPinTheOperationNeeds)
{
    struct Case {
        const char* button;
        int chooser;
        const char* currentPrompt;
        const char* current;
        const char* done;
        const char* doneCaption;
        const char* function; // the call that must carry the typed new PIN
    };
    // The order of the rows matters, since each works on the token the previous one left. The
    // third row leaves the chooser at the user PIN, and ID_BUTTON9 still asks for the SO password.
    const Case cases[] = {
        {"ID_BUTTON7", 0, "Please enter your user PIN:", kUserPin, "PIN Successfully Changed", "Tavro Manager",
         "C_SetPIN"},
        {"ID_BUTTON7", ChangePasswordPage::kSoPasswordIndex, "Please enter the SO password:", kSoPin,
         "PIN Successfully Changed", "Tavro Manager", "C_SetPIN"},
        // The SO password is the one the previous case set.
        {"ID_BUTTON9", 0, "Please enter the SO password:", "24682468", "Pin unlocked & changed",
         "Tavro Information:", "C_InitPIN"},
    };
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.currentPrompt);
        ChoosePinKind(c.chooser);
        Module().ClearJournal();
        Dialogs().ExpectTextEntry(kCaption, c.currentPrompt, wxString(c.current));
        Dialogs().ExpectTextEntry(kCaption, kNewPrompt, wxString("24682468"));
        Dialogs().ExpectTextEntry(kCaption, kConfirmPrompt, wxString("24682468"));
        Dialogs().ExpectMessage(c.done, c.doneCaption, wxICON_INFORMATION);
        Click(c.button);
        EXPECT_EQ(PinOf(Calls("C_Login").at(0)), c.current);
        // If the call was not made, at() throws and the test fails here instead of reading past
        // the end of an empty list.
        const TmCall set = Calls(c.function).at(0);
        // C_SetPIN carries an old and a new PIN, so the new one has a reader of its own. C_InitPIN
        // carries only the new PIN, which PinOf returns.
        EXPECT_EQ(std::string(c.function) == "C_SetPIN" ? NewPinOf(set) : PinOf(set), "24682468");
        // Checked for each row, so that a box left over from one row cannot be taken for a box of
        // the next.
        Dialogs().VerifyAllShown();
    }
    // The SO password comes from the second row; the user PIN was set by the first and again, to
    // the same value, by the third.
    EXPECT_EQ(TryLogin(CKU_SO, "24682468"), CKR_OK);
    EXPECT_EQ(TryLogin(CKU_USER, "24682468"), CKR_OK);
}

TEST_F(PinPromptTest, PromptedPinsThatDifferOrACancelReachNothing)
{
    Connect();
    Dialogs().ExpectTextEntry(kCaption, "Please enter your user PIN:", wxString(kUserPin));
    Dialogs().ExpectTextEntry(kCaption, kNewPrompt, wxString("2468"));
    // The two new PINs are compared only after all three prompts have been answered, and before
    // the module is called.
    Dialogs().ExpectTextEntry(kCaption, kConfirmPrompt, wxString("2469"));
    Dialogs().ExpectMessage("The new PIN and the confirmed PIN must be the same", "Tavro Manager - Error",
                            wxICON_ERROR);
    Click("ID_BUTTON7");

    Dialogs().ExpectTextEntry(kCaption, "Please enter the SO password:", wxString(kSoPin));
    // A cancel at the second prompt ends the questions: neither the prompt to confirm nor an error
    // box is queued.
    Dialogs().ExpectTextEntry(kCaption, kNewPrompt, std::nullopt);
    Click("ID_BUTTON9");
    // The journal is not cleared between the two attempts, so this covers both of them.
    for (const char* function : {"C_Login", "C_SetPIN", "C_InitPIN"})
        EXPECT_TRUE(Calls(function).empty()) << function;
}

TEST_F(PinPromptTest, NothingTypedIsAnEmptyFieldAndReachesNothing)
{
    const wxString kFillAll = "Please fill all fields";
    const wxString kError = "Tavro Manager - Error";
    struct Case {
        const char* button;
        int chooser;
        const char* firstPrompt;
        int emptyAnswer; // which of the three answers is left empty
    };
    const Case cases[] = {
        {"ID_BUTTON7", 0, "Please enter your user PIN:", 0},
        {"ID_BUTTON7", 0, "Please enter your user PIN:", 1},
        {"ID_BUTTON7", ChangePasswordPage::kSoPasswordIndex, "Please enter the SO password:", 2},
        {"ID_BUTTON9", 0, "Please enter the SO password:", 0},
        {"ID_BUTTON9", 0, "Please enter the SO password:", 2},
    };
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " " + c.firstPrompt + " empty " + std::to_string(c.emptyAnswer));
        ChoosePinKind(c.chooser);
        Module().ClearJournal();
        const wxString prompts[] = {c.firstPrompt, kNewPrompt, kConfirmPrompt};
        // Queues the prompts up to and including the empty answer. With emptyAnswer 1 the first
        // gets a PIN, the second an empty string, and the third is not queued, so asking it after
        // the empty answer would fail the test.
        for (int i = 0; i <= c.emptyAnswer; ++i)
            Dialogs().ExpectTextEntry(kCaption, prompts[i], wxString(i == c.emptyAnswer ? "" : "24682468"));
        Dialogs().ExpectMessage(kFillAll, kError, wxICON_ERROR);
        Click(c.button);
        Dialogs().VerifyAllShown();
        for (const char* function : {"C_Login", "C_SetPIN", "C_InitPIN"})
            EXPECT_TRUE(Calls(function).empty()) << function;
    }

    // The login of an operation: the private objects stay hidden and the button stays available.
    Module().ClearJournal();
    Dialogs().ExpectTextEntry(kCaption, "Please enter your user PIN:", wxString(""));
    Dialogs().ExpectMessage(kFillAll, kError, wxICON_ERROR);
    // The caller gets the same result as for a real cancel; only the error box tells the two
    // apart.
    EXPECT_EQ(LoginWithoutPin(CKU_USER), CKR_CANCEL);
    EXPECT_TRUE(Calls("C_Login").empty());
    EXPECT_FALSE(Manager().loggedIn);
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

TEST_F(PinPromptTest, TypedPinsLeaveNoCopyInReleasedMemory)
{
    if (!FreedSecretWatch::Available())
        GTEST_SKIP() << "released memory cannot be watched under the sanitizers' allocator";
    // Long enough that every copy lives on the heap; one letter outside ASCII.
    static constexpr const char* kTyped = "Zq7-w\xC3\xA9rd-P4ss-9xK2";
    struct Case {
        const char* name;
        std::vector<const char*> prompts;
        // The functions return void because ASSERT_TRUE leaves its function with a plain return. A
        // failed one ends only this function, and the loop below goes on to its own checks.
        std::function<void()> ask;
    };
    // kTyped is static, so the lambdas can use it without a capture.
    const Case cases[] = {
        {"a login's PIN",
         {"Please enter your user PIN:"},
         [] {
             BoxConversation boxes;
             const std::optional<SecureBytes> pin = PromptForPin(boxes, PinKind::User);
             ASSERT_TRUE(pin.has_value());
             // The size counts UTF-8 bytes, not characters: the accented letter takes two, so the
             // 18 characters typed make 19 bytes.
             EXPECT_EQ(pin->size(), std::strlen(kTyped));
         }},
        {"the three PINs of a change",
         {"Please enter the SO password:", "Please enter the new password:", "Please confirm the new password:"},
         [] {
             BoxConversation boxes;
             SecretText current, fresh, confirmation;
             EXPECT_TRUE(PromptForPinChange(boxes, PinKind::SecurityOfficer, current, fresh, confirmation));
             EXPECT_STREQ(confirmation.Get().utf8_str(), kTyped);
         }},
    };
    for (const Case& c : cases) {
        for (const char* prompt : c.prompts)
            Dialogs().ExpectTyping(kCaption, prompt, kTyped);
        // Starts after the expected typing is queued, so that memory released while queueing does
        // not count. It has to live until Found is read, when the boxes and PINs local to the
        // question have been destroyed.
        FreedSecretWatch watch(kTyped);
        c.ask();
        EXPECT_EQ(watch.Found(), 0u) << c.name;
        Dialogs().VerifyAllShown();
    }
}

} // namespace
