// A card swapped while a box of an operation is open: after the box the operation stops without
// reaching the token now in the slot. Here the slot's token takes another identity (serial number)
// under the window, which is what a swap looks like to the program before the reader's events
// arrive; the same with real cards, a real pcscd and the events held back is in ReaderWindowTest.
#include "ContentTest.h"
#include "SaveChecks.h"

#include "certificate_files.h"
#include "monitor/ReaderEvents.h"
#include "token/KeyrionManagerMain.h"
#include "ui/ImportCertDlg.h"
#include "ui/KeypairGenerationDlg.h"
#include "ui/ObjectTree.h"

#include <wx/textctrl.h>

namespace {

using namespace tavro::test;
using Objects = std::vector<std::string>;

NewCertificate Alice()
{
    NewCertificate certificate;
    certificate.commonName = certificate.label = "Alice";
    certificate.id = {0x01};
    return certificate;
}

class ShownCardTest : public ContentTest {
protected:
    void SetUp() override
    {
        ConnectWith([](const TokenContent& token) { token.AddCertificate(Alice()); });
    }

    // Another card in the reader: the token in the window's slot is no longer the one it shows.
    void SwapCard() { Module().SetTokenInfoField(TM_FIELD_SERIAL, "ANOTHER CARD"); }

    void LogIn()
    {
        ShowPrivateObjects();
        ASSERT_TRUE(Manager().loggedIn);
        Module().ClearJournal();
    }

    // What the token holds, read through a session of the test's own (the slot's token is found by its
    // real serial number again).
    Objects TokenObjectsAfterwards()
    {
        Module().RestoreTokenInfoField(TM_FIELD_SERIAL);
        return TokenObjects();
    }

    // None of these calls reached the module since the journal was cleared.
    void ExpectNoCalls(std::initializer_list<const char*> functions)
    {
        for (const char* function : functions)
            EXPECT_TRUE(Calls(function).empty()) << function << " reached the swapped card";
    }
};

TEST_F(ShownCardTest, ResetConfirmedAfterTheSwapInitialisesNothing)
{
    Type("ID_TEXTCTRL6", kSoPin);
    Type("ID_TEXTCTRL7", "Wiped");
    Module().ClearJournal();
    Dialogs().ExpectMessage("Are you sure?", "Tavro Manager - Warning", wxICON_WARNING, wxID_OK, [&] { SwapCard(); });
    Click("ID_BUTTON4");
    ExpectNoCalls({"C_CloseSession", "C_InitToken", "C_OpenSession", "C_Login"});
    EXPECT_EQ(TokenObjectsAfterwards(), (Objects{"certificate:Alice", "private:Alice", "public:Alice"}));
}

TEST_F(ShownCardTest, CardThatLeftAndCameBackWhileTheBoxWasOpenIsNotReset)
{
    Type("ID_TEXTCTRL6", kSoPin);
    Type("ID_TEXTCTRL7", "Wiped");
    Module().ClearJournal();
    Dialogs().ExpectMessage("Are you sure?", "Tavro Manager - Warning", wxICON_WARNING, wxID_OK, [&] {
        // The same card out and in again: its session did not survive, whatever the token says.
        PostCardRemoval();
        wxCommandEvent inserted(EVT_CARD_INSERTED, 0);
        inserted.SetString(kReader);
        frame->GetEventHandler()->AddPendingEvent(inserted);
        PumpPending();
        EXPECT_EQ(frame->DeferredEventCount(), 2u);
    });
    Click("ID_BUTTON4");
    ExpectNoCalls({"C_CloseSession", "C_InitToken", "C_Login"});
    // The held-back events are handled afterwards: the card is shown again, on a new connection.
    EXPECT_EQ(frame->DeferredEventCount(), 0u);
    EXPECT_TRUE(Manager().cardPresent);
    EXPECT_FALSE(Calls("C_OpenSession").empty());
}

TEST_F(ShownCardTest, DeletionQuestionAnsweredAfterTheSwapDestroysNothing)
{
    LogIn();
    Select(FindItem("Alice"));
    Dialogs().ExpectMessage("The certificate \"Alice\" will be deleted.\nDo you want to delete the associated keypair?",
                            "Tavro Manager", wxICON_QUESTION, wxID_YES, [&] { SwapCard(); });
    Click("ID_BUTTON6");
    // Asked before anything went: nothing goes, and nothing is listed from the new card.
    ExpectNoCalls({"C_DestroyObject", "C_FindObjectsInit"});
    EXPECT_EQ(TokenObjectsAfterwards(), (Objects{"certificate:Alice", "private:Alice", "public:Alice"}));
}

TEST_F(ShownCardTest, PinTypedAfterTheSwapIsNeverTried)
{
    Module().ClearJournal();
    Dialogs().ExpectTextEntry("Tavro Manager", "Please enter your user PIN:", wxString(kUserPin), [&] { SwapCard(); });
    Click("ID_BUTTON5");
    ExpectNoCalls({"C_Login", "C_FindObjectsInit"});
    EXPECT_FALSE(Manager().loggedIn);
}

TEST_F(ShownCardTest, ImportStartedAfterTheSwapCreatesNothing)
{
    LogIn();
    ScratchFolder folder;
    Key key = RsaKeyOf(1024);
    Certificate holder = IssueCertificate(*key, {{"CN", "Holder"}});
    WriteFileBytes(folder / "holder.cer", DerOf(*holder));
    Dialogs().ExpectModalRun<ImportCertDlg>("Import certificate", [&](ImportCertDlg* dialog) {
        SwapCard();
        Named<wxTextCtrl>(dialog, "ID_TEXTCTRL1")->SetValue(PathText(folder / "holder.cer"));
        Press(dialog, "ID_BUTTON4");
        EXPECT_FALSE(dialog->IsModal()) << "the dialog of the card that went stays open";
    });
    Click("ID_BUTTON8");
    ExpectNoCalls({"C_CreateObject", "C_Login"});
    EXPECT_EQ(TokenObjectsAfterwards().size(), 3u);
}

TEST_F(ShownCardTest, GenerationAskedForAfterTheSwapGeneratesNothing)
{
    Module().SetKeygenHw(true, 1024, 2048);
    Manager().mechanismsLoaded = false;
    Manager().LoadMechanisms();
    LogIn();
    Dialogs().ExpectModalRun<KeypairGenerationDlg>("Keypair Generation", [&](KeypairGenerationDlg* dialog) {
        SwapCard();
        Press(dialog, "ID_BUTTON2");
        EXPECT_FALSE(dialog->IsModal());
    });
    Click("ID_BUTTON1");
    ExpectNoCalls({"C_GenerateKeyPair", "C_Login"});
}

TEST_F(ShownCardTest, PinChangeReportedWhileTheCardWasSwappedEndsThere)
{
    LogIn();
    Type("ID_TEXTCTRL1", kUserPin);
    Type("ID_TEXTCTRL2", "2468");
    Type("ID_TEXTCTRL3", "2468");
    Dialogs().ExpectMessage("PIN Successfully Changed", "Tavro Manager", wxICON_INFORMATION, wxID_OK,
                            [&] { SwapCard(); });
    Click("ID_BUTTON7");
    // The change itself happened before the box; nothing after it.
    EXPECT_EQ(CallSequence(), (std::vector<std::string>{"C_Logout", "C_Login", "C_SetPIN", "C_GetTokenInfo"}));
}

// A module that fails once to answer for the slot tells nothing of the card: the operation goes on
// and reports its own outcome, and later operations work as before.
TEST_F(ShownCardTest, FailedCheckAfterABoxStopsNothing)
{
    Module().ClearJournal();
    // The token's state is asked before the PIN prompt; the check of the shown card after it.
    Module().AddFault("C_GetTokenInfo", CKR_DEVICE_ERROR, TM_ANY_CLASS, 2);
    ShowPrivateObjects();
    const std::vector<std::string> calls = CallSequence();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              (std::vector<std::string>{"C_GetTokenInfo", "C_GetTokenInfo", "C_Login"}));
    EXPECT_EQ(Calls("C_GetTokenInfo").at(1).rv, CKR_DEVICE_ERROR);
    EXPECT_TRUE(Manager().loggedIn);

    Type("ID_TEXTCTRL1", kUserPin);
    Type("ID_TEXTCTRL2", "2468");
    Type("ID_TEXTCTRL3", "2468");
    Dialogs().ExpectMessage("PIN Successfully Changed", "Tavro Manager", wxICON_INFORMATION);
    Click("ID_BUTTON7");
    EXPECT_EQ(Calls("C_SetPIN").size(), 1u);
}

} // namespace
