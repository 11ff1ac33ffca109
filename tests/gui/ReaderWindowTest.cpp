// The window with the real reader notifier, a real private pcscd with virtual readers and cards,
// and the test token module presenting one slot per reader.
#include "GuiTest.h"
#include "InstallDir.h"
#include "TestPaths.h"

#include "PcscLab.h"
#include "PcscWait.h"
#include "VirtualCard.h"
#include "soft_hsm_store.h"
#include "token_content.h"
#include "test_module.h"

#include "monitor/CSCNotifier.h"
#include "token/KeyrionManagerMain.h"
#include "ui/InformationPage.h"
#include "ui/MainFrame.h"

#include <wx/choice.h>
#include <wx/notebook.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

namespace {

using pcsclab::PcscLab;
using pcsclab::VirtualCard;

const wxString kError = "Tavro Manager - Error";
const char* const kLabel = "Tavro Reader Test";
// A second token, in cards whose ATR names token 1.
const char* const kSecondLabel = "Second Card";
// Differs from the first token's PIN 1234, so a login that reaches the wrong card fails with an
// error code instead of passing unnoticed.
const char* const kSecondPin = "4321";

// Fixture for a window driven by real PC/SC events. Start builds tokens, lab, module and window;
// Watch then starts the notifier. Between the two a test can still set up the module or put in a
// card. Afterwards tests change cards or readers, pump the event loop until the page shows the
// result, and compare the module's journal of calls.
class ReaderWindowTest : public GuiTest {
protected:
    // The lab and its socket exist before anything in this process talks to PC/SC.
    static void SetUpTestSuite() { PcscLab::SocketPath(); }

    // The base class goes first. The cards go before the lab they were created in, and the token
    // store that Start made first goes last. LockedPinsAreReportedOncePerRefresh repeats this
    // order by hand, so keep the two alike.
    void TearDown() override
    {
        GuiTest::TearDown();
        cards.Clear();
        lab.reset();
        module.reset();
        install.reset();
        store.reset();
    }

    // The same modulePath goes to the install directory and to the TestModule handle, so the
    // journal and settings a test uses belong to the library installed for the window. The window
    // opens last, when slot mode and card tokens are already set.
    void Start(PcscLab::Options options = {}, const char* modulePath = TLXTEST_MODULE)
    {
        store = std::make_unique<tavro::test::SoftHsmStore>();
        // Only the first token's serial is kept, to be compared with the page later.
        serial = store->InitToken(kLabel, "12345678", "1234");
        store->InitToken(kSecondLabel, "12345678", kSecondPin);
        lab = std::make_unique<PcscLab>(options);
        install = std::make_unique<InstallDir>(modulePath);
        module = std::make_unique<tavro::test::TestModule>(modulePath);
        module->Reset();
        module->SetSlotMode(TM_SLOTS_PCSC);
        // The order gives the token numbers: a card with TokenAtr(0) shows kLabel, one with
        // TokenAtr(1) shows kSecondLabel.
        module->SetCardTokens({kLabel, kSecondLabel});
        OpenFrame();
    }

    void Watch()
    {
        // As start-up does: the notifier starts after the window is shown.
        CSCNotifier* notifier = new CSCNotifier(frame);
        // The frame knows its notifier before Start, so it is in place when the first reader
        // events arrive.
        frame->SetNotifier(notifier);
        ASSERT_TRUE(notifier->Start());
    }

    // The card of a vpcd reader; `token` (0 or 1) is the token it holds, fixed when first used.
    VirtualCard& Card(int reader, std::uint8_t token = 0)
    {
        return cards.In(*lab, reader, VirtualCard::TokenAtr(token));
    }

    // Waits for the PC/SC state of the card, not for the window. Tests follow it with PumpUntil on
    // something the page shows.
    void Insert(int reader, std::uint8_t token = 0)
    {
        Card(reader, token).Insert();
        // Card(reader) without a token still returns the card from the line above, because the
        // token counts only at first use. Insert(1, 1) therefore waits for the card holding the
        // second token.
        ASSERT_TRUE(pcsclab::WaitCard(Card(reader).ReaderName(), pcsclab::CardState::Usable));
    }

    // Inserts the card and waits until the window knows it is there.
    void InsertAndWait(int reader, std::uint8_t token = 0)
    {
        Insert(reader, token);
        // A card in a reader that is not the chosen one leaves the shown token as it is, so there
        // is no label to wait for. The page's own record of occupied readers is asked instead.
        ASSERT_TRUE(PumpUntil([&] { return frame->Information().ReaderHoldsCard(PcscLab::VpcdReaderName(reader)); }));
    }

    void Remove(int reader)
    {
        Card(reader).Remove();
        ASSERT_TRUE(pcsclab::WaitCard(Card(reader).ReaderName(), pcsclab::CardState::Absent));
    }

    wxString Value(const char* name) { return Control<wxStaticText>(name)->GetLabelText(); }
    // Compares only the start, because the label is padded with blanks to 32 characters: "Tavro
    // Reader Test" has 17, so 15 blanks follow.
    bool ShowsToken(const char* label = kLabel) { return Value("ID_STATICTEXT23").StartsWith(label); }
    // Both signs are required, so a page that is only half updated does not count. IsShownOnScreen
    // is also false when a parent window is hidden.
    bool ShowsNoToken()
    {
        return Value("ID_STATICTEXT23") == "--" && Control<wxStaticText>("ID_STATICTEXT4")->IsShownOnScreen();
    }
    // With no reader present the list holds the single entry "No Readers", so a size of 1 does not
    // prove that there is a reader.
    std::vector<wxString> Readers()
    {
        auto* choice = Control<wxChoice>("ID_CHOICE1");
        std::vector<wxString> names;
        for (unsigned i = 0; i < choice->GetCount(); ++i)
            names.push_back(choice->GetString(i));
        return names;
    }
    int SelectedReader() { return Control<wxChoice>("ID_CHOICE1")->GetSelection(); }
    // Used where readers come and go and positions shift. Without a selection GetSelection gives
    // -1, which is no valid index for GetString, so the result is then an empty string.
    wxString SelectedReaderName()
    {
        const int selected = SelectedReader();
        return selected < 0 ? wxString() : Control<wxChoice>("ID_CHOICE1")->GetString(unsigned(selected));
    }

    // Logs in through the window's own manager, so its loggedIn state takes part. The PIN is
    // copied because the parameter is a non-const pointer; the length excludes the terminating
    // zero.
    CK_RV LoginAsUser(const std::string& pin)
    {
        std::string copy = pin;
        return frame->Manager()->Login(reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()), copy.size(), CKU_USER);
    }

    std::unique_ptr<tavro::test::SoftHsmStore> store;
    std::string serial;
    std::unique_ptr<PcscLab> lab;
    std::unique_ptr<InstallDir> install;
    std::unique_ptr<tavro::test::TestModule> module;
    // Declared after lab, so that the cards are destroyed before it even if TearDown did not clear
    // them.
    pcsclab::CardRack cards;
};

TEST_F(ReaderWindowTest, InsertedCardFillsTheInformationPage)
{
    Start();
    // Set before Watch, so the value is in place when the token is first read.
    module->SetFirmwareVersion(3, 14);
    Watch();
    // Both vpcd readers are listed while still empty; the card comes only after that.
    ASSERT_TRUE(PumpUntil([&] { return Readers().size() == 2; }));
    Insert(0);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));

    // Full-width values: the 32-byte label keeps its trailing blanks.
    EXPECT_EQ(Value("ID_STATICTEXT23"), wxString(kLabel) + wxString(' ', 32 - strlen(kLabel)));
    EXPECT_EQ(Value("ID_STATICTEXT25"), "SoftHSM v2      ");
    EXPECT_EQ(Value("ID_STATICTEXT27"), "3.14");
    EXPECT_EQ(Value("ID_STATICTEXT29"), wxString("SoftHSM project") + wxString(' ', 17));
    // Compared without padding; the next check makes sure the field itself still has its full 16
    // characters.
    EXPECT_EQ(Value("ID_STATICTEXT31").Strip(wxString::trailing), serial);
    EXPECT_EQ(Value("ID_STATICTEXT31").length(), 16u);
    EXPECT_FALSE(Control<wxStaticText>("ID_STATICTEXT4")->IsShownOnScreen());
    // The card-specific page's box caption has the label without its blanks.
    auto* box = dynamic_cast<wxStaticBox*>(Control<wxWindow>("ID_RICHTEXTCTRL1")->GetParent());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetLabelText(), kLabel);
    EXPECT_EQ(SelectedReader(), 0);
    EXPECT_TRUE(Control<wxWindow>("ID_BUTTON7")->IsThisEnabled());
}

TEST_F(ReaderWindowTest, RemovalShowsTheNoTokenStateAndReinsertionReconnects)
{
    Start();
    Watch();
    Insert(0);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    const char* fields[] = {"ID_TEXTCTRL1", "ID_TEXTCTRL2", "ID_TEXTCTRL3",  "ID_TEXTCTRL4",
                            "ID_TEXTCTRL5", "ID_TEXTCTRL6", "ID_TEXTCTRL7",  "ID_TEXTCTRL8",
                            "ID_TEXTCTRL9", "ID_TEXTCTRL10", "ID_TEXTCTRL11", "ID_TEXTCTRL12"};
    for (const char* field : fields)
        Type(field, "1234");
    Remove(0);
    ASSERT_TRUE(PumpUntil([&] { return ShowsNoToken(); }));
    for (const char* name : {"ID_STATICTEXT23", "ID_STATICTEXT25", "ID_STATICTEXT27", "ID_STATICTEXT29",
                             "ID_STATICTEXT31", "ID_STATICTEXT33"})
        EXPECT_EQ(Value(name), "--") << name;
    for (const char* field : fields)
        EXPECT_TRUE(Text(field).empty()) << field << " kept a typed PIN after the card left";
    // The reader stays chosen while it is empty, and the card put back below is expected in that
    // same place.
    EXPECT_EQ(frame->Information().ChosenReader(), PcscLab::VpcdReaderName(0));
    EXPECT_FALSE(frame->Manager()->connected);
    ExpectTokenButtonsOff();

    // Drops the calls of the first connection, so the first C_OpenSession found below belongs to
    // the reinsertion.
    module->ClearJournal();
    Insert(0);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    EXPECT_EQ(frame->Manager()->currentSlot, 0);
    EXPECT_EQ(SelectedReader(), 0);
    const auto opened = module->Calls("C_OpenSession");
    ASSERT_FALSE(opened.empty());
    // currentSlot is the position in the list, while the module sees TM_SLOT_ID_BASE plus that
    // position.
    EXPECT_EQ(opened.front().slot, TM_SLOT_ID_BASE + 0);
}

TEST_F(ReaderWindowTest, CardOnlyInTheSecondReaderIsConnectedWhereItArrived)
{
    Start();
    // Inserted before Watch, so the card is already there when the notifier starts looking.
    Insert(1);
    Watch();
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    EXPECT_EQ(Readers(), (std::vector<wxString>{"Virtual PCD 00 00", "Virtual PCD 00 01"}));
    EXPECT_EQ(SelectedReader(), 1);
    EXPECT_EQ(frame->Manager()->currentSlot, 1);
    // The slot of the reader the card arrived in is the one tried first.
    const auto opened = module->Calls("C_OpenSession");
    // Exactly one call: an earlier try at the empty slot 0 would appear as an additional entry.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().rv, CKR_OK);
    EXPECT_EQ(opened.front().slot, TM_SLOT_ID_BASE + 1);
}

TEST_F(ReaderWindowTest, CardInAnotherReaderChangesNothing)
{
    Start();
    Watch();
    Insert(0);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    module->ClearJournal();
    Insert(1);
    // The expected result is no change, so there is no condition to wait for. Events run for 600
    // ms to give an unwanted reconnection time to show itself in the journal.
    PumpFor(std::chrono::milliseconds(600));
    EXPECT_TRUE(ShowsToken());
    EXPECT_EQ(SelectedReader(), 0);
    EXPECT_TRUE(module->Calls("C_Initialize").empty());
    EXPECT_TRUE(module->Calls("C_OpenSession").empty());
}

TEST_F(ReaderWindowTest, ChoosingReaders)
{
    Start();
    Watch();
    Insert(0);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));

    module->ClearJournal();
    ChooseReader(0);
    EXPECT_TRUE(module->Journal().empty()) << "choosing the connected reader must do nothing";
    EXPECT_TRUE(ShowsToken());

    ChooseReader(1);
    // Checked straight after ChooseReader, without PumpUntil: the change is expected to be
    // complete when it returns.
    EXPECT_TRUE(ShowsNoToken());
    EXPECT_EQ(frame->Information().ChosenReader(), PcscLab::VpcdReaderName(1));
    // The first card is still in reader 0; cardPresent speaks of the chosen reader only.
    EXPECT_FALSE(frame->Manager()->cardPresent);
    EXPECT_FALSE(frame->Manager()->connected) << "the first card's session outlived the choice";
    ExpectTokenButtonsOff();

    ChooseReader(0);
    EXPECT_TRUE(ShowsToken());
    EXPECT_EQ(frame->Manager()->currentSlot, 0);
}

TEST_F(ReaderWindowTest, ChoosingTheSecondReaderConnectsItsOwnCardAndItsCardComesBackThere)
{
    Start();
    Watch();
    Insert(0);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    InsertAndWait(1, 1);

    module->ClearJournal();
    ChooseReader(1);
    EXPECT_TRUE(ShowsToken(kSecondLabel));
    EXPECT_EQ(SelectedReader(), 1);
    ASSERT_FALSE(module->Calls("C_OpenSession").empty());
    EXPECT_EQ(module->Calls("C_OpenSession").front().slot, TM_SLOT_ID_BASE + 1);

    // Reader 0 still holds its card. The window must show no token rather than fall back to that
    // one.
    Remove(1);
    ASSERT_TRUE(PumpUntil([&] { return ShowsNoToken(); }));
    module->ClearJournal();
    Insert(1, 1);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(kSecondLabel); }));
    EXPECT_EQ(SelectedReader(), 1);
    EXPECT_EQ(module->Calls("C_OpenSession").front().slot, TM_SLOT_ID_BASE + 1);
}

TEST_F(ReaderWindowTest, CardArrivingInAnEmptyChosenReaderIsTheOneOperationsReach)
{
    Start();
    Watch();
    Insert(0);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    ChooseReader(1);
    ASSERT_TRUE(ShowsNoToken());
    Insert(1, 1);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(kSecondLabel); }));

    // The second card's PIN changes the second card's PIN; against the first card it would be
    // a wrong PIN, spending one of that card's tries.
    module->ClearJournal();
    // The first field takes the present PIN 4321, the other two the new PIN 2468, typed twice.
    Type("ID_TEXTCTRL1", kSecondPin);
    Type("ID_TEXTCTRL2", "2468");
    Type("ID_TEXTCTRL3", "2468");
    Dialogs().ExpectMessage("PIN Successfully Changed", "Tavro Manager", wxICON_INFORMATION);
    Click("ID_BUTTON7");
    // Every login since the journal was cleared must succeed. Had 4321 gone to the first card,
    // whose PIN is 1234, the return value would differ.
    for (const TmCall& login : module->Calls("C_Login"))
        EXPECT_EQ(login.rv, CKR_OK);
    // at(0) throws if C_SetPIN was not called, so a missing call fails the test as well.
    EXPECT_EQ(module->Calls("C_SetPIN").at(0).rv, CKR_OK);
}

TEST_F(ReaderWindowTest, ReaderSortedBeforeTheConnectedOneMovesNeitherTheChoiceNorTheRemoval)
{
    Start({.vpcdReaders = true, .hotplug = true});
    Watch();
    Insert(0);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    // The hot-plugged reader's name sorts before the vpcd readers: every position moves by one.
    lab->PlugReader(0);
    ASSERT_TRUE(PumpUntil([&] { return Readers().size() == 3; }));
    EXPECT_EQ(Readers().front(), PcscLab::HotplugReaderName(0));
    // Compared by name, because the index of the chosen reader goes from 0 to 1 when the new one
    // takes the front place.
    EXPECT_EQ(SelectedReaderName(), PcscLab::VpcdReaderName(0));
    EXPECT_TRUE(ShowsToken());

    // The card was connected at position 0 and its reader now stands at position 1, so the removal
    // is recognised only if the window follows the reader and not the old index.
    Remove(0);
    EXPECT_TRUE(PumpUntil([&] { return ShowsNoToken(); })) << "the removal of the shown card was ignored";
    EXPECT_EQ(SelectedReaderName(), PcscLab::VpcdReaderName(0));
}

TEST_F(ReaderWindowTest, CardInsertedWhileNoReaderIsChosenIsTheOneShown)
{
    Start({.vpcdReaders = true, .hotplug = true});
    Watch();
    lab->PlugReader(0);
    lab->SetHotplugCard(0, true);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    InsertAndWait(0, 1);
    ASSERT_EQ(SelectedReaderName(), PcscLab::HotplugReaderName(0));
    // The chosen reader goes; two readers remain, the first of them with a card.
    lab->UnplugReader(0);
    ASSERT_TRUE(PumpUntil([&] { return Readers().size() == 2 && ShowsNoToken(); }));
    // The starting condition of the case: vpcd reader 0 holds a card, yet nothing is chosen.
    ASSERT_TRUE(frame->Information().ChosenReader().empty());

    // The label tells which reader was taken: reader 1 gets the first token, while reader 0
    // already holds "Second Card". Picking simply the first occupied reader would show the wrong
    // label.
    Insert(1, 0);
    EXPECT_TRUE(PumpUntil([&] { return ShowsToken(kLabel); })) << "shows " << Value("ID_STATICTEXT23");
    EXPECT_EQ(SelectedReaderName(), PcscLab::VpcdReaderName(1));
    EXPECT_EQ(frame->Information().ChosenReader(), PcscLab::VpcdReaderName(1));
}

TEST_F(ReaderWindowTest, CardSwappedWhileTheResetConfirmationIsOpenIsNotReset)
{
    Start();
    Watch();
    Insert(0);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    Type("ID_TEXTCTRL6", "12345678");
    Type("ID_TEXTCTRL7", "Wiped");
    module->ClearJournal();
    // The lambda runs while the box is open, and the box is then answered with OK, so the reset
    // has been confirmed when the swap comes to light.
    Dialogs().ExpectMessage("Are you sure?", "Tavro Manager - Warning", wxICON_WARNING, wxID_OK, [&] {
        // Card A out, card B into the same reader; the window still shows A while the box is open.
        Remove(0);
        Card(0).SetAtr(VirtualCard::TokenAtr(1));
        Card(0).Insert();
        ASSERT_TRUE(pcsclab::WaitCard(Card(0).ReaderName(), pcsclab::CardState::Usable));
        // The removal and the arrival are two events. Both must be held back before the box
        // closes, or the swap would not yet be known to the frame.
        ASSERT_TRUE(PumpUntil([&] { return frame->DeferredEventCount() >= 2; }));
        EXPECT_TRUE(ShowsToken());
    });
    Click("ID_BUTTON4");
    EXPECT_TRUE(module->Calls("C_InitToken").empty()) << "a card the window never showed was re-initialised";
    EXPECT_TRUE(module->Calls("C_CloseSession").empty());
    // The held-back events are handled: the window shows the card in the reader now.
    EXPECT_TRUE(PumpUntil([&] { return ShowsToken(kSecondLabel); })) << "shows " << Value("ID_STATICTEXT23");
    EXPECT_EQ(frame->DeferredEventCount(), 0u);
    // A reset would have renamed the token to "Wiped"; finding it by its old label shows it was
    // left alone.
    EXPECT_TRUE(tavro::test::TokenContent::FindSlot(module->Functions(), kSecondLabel).has_value());
}

TEST_F(ReaderWindowTest, ReconnectionAfterAReaderWentEndsTheLogin)
{
    Start({.vpcdReaders = true, .hotplug = true});
    Watch();
    Insert(0);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    ASSERT_EQ(LoginAsUser("1234"), CKR_OK);
    lab->PlugReader(0);
    ASSERT_TRUE(PumpUntil([&] { return Readers().size() == 3; }));
    lab->UnplugReader(0);
    // A reader went: the connection is made again, which finalises the module.
    ASSERT_TRUE(PumpUntil([&] { return Readers().size() == 2 && ShowsToken(); }));
    EXPECT_FALSE(frame->Manager()->loggedIn);
    module->ClearJournal();
    EXPECT_EQ(LoginAsUser("1234"), CKR_OK);
    // A stale loggedIn flag could yield CKR_OK without asking the module. The count of one shows
    // that the PIN really went to the token.
    EXPECT_EQ(module->Calls("C_Login").size(), 1u) << "the login was taken for one still in force";
}

TEST_F(ReaderWindowTest, ConnectedReaderUnpluggedWhileAnotherRemainsTurnsEverythingOff)
{
    Start({.vpcdReaders = true, .hotplug = true});
    Watch();
    lab->PlugReader(0);
    lab->SetHotplugCard(0, true);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    ASSERT_EQ(SelectedReaderName(), PcscLab::HotplugReaderName(0));
    lab->UnplugReader(0);
    // The two vpcd readers that remain are empty, so there is no other card to show.
    ASSERT_TRUE(PumpUntil([&] { return Readers().size() == 2 && ShowsNoToken(); }));
    EXPECT_FALSE(frame->Manager()->cardPresent);
    ExpectTokenButtonsOff();
}

TEST_F(ReaderWindowTest, CardLeavingWhileTheLockWarningIsOpenIsHandledAfterIt)
{
    Start();
    // Locked before Watch, so the very first connection already raises the warning.
    module->SetPinLocked(CKU_USER, true);
    Watch();
    Dialogs().ExpectMessage("Your User PIN has been locked.", kError, wxICON_ERROR, wxID_OK, [&] {
        // The warning's own event loop runs while it is open.
        Card(0).Remove();
        ASSERT_TRUE(pcsclab::WaitCard(Card(0).ReaderName(), pcsclab::CardState::Absent));
        // The result is not asserted, as the loop may stop on either condition; what counts is the
        // state checked after the box has closed.
        PumpUntil([&] { return frame->DeferredEventCount() > 0 || ShowsNoToken(); });
    });
    Insert(0);
    // Needed before the next check: the page shows no token before the card is read too, so
    // without this wait that check could pass at once.
    ASSERT_TRUE(PumpUntil([&] { return Dialogs().AllShown(); }));
    EXPECT_TRUE(PumpUntil([&] { return ShowsNoToken(); }))
        << "label " << Value("ID_STATICTEXT23") << " beside \"No smart card detected\"";
    EXPECT_EQ(frame->DeferredEventCount(), 0u);
}

TEST_F(ReaderWindowTest, LastReaderGoneLeavesNoReaders)
{
    // No vpcd readers here, so the hot-plugged reader is the only one and its removal empties the
    // list.
    Start({.vpcdReaders = false, .hotplug = true});
    Watch();
    lab->PlugReader(0);
    lab->SetHotplugCard(0, true);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    EXPECT_EQ(Readers(), std::vector<wxString>{wxString(PcscLab::HotplugReaderName(0))});

    lab->UnplugReader(0);
    ASSERT_TRUE(PumpUntil([&] { return Readers() == std::vector<wxString>{"No Readers"}; }));
    EXPECT_TRUE(ShowsNoToken());
    // Index 0 is the "No Readers" entry, not a reader; currentSlot is -1 to match.
    EXPECT_EQ(SelectedReader(), 0);
    EXPECT_EQ(frame->Manager()->currentSlot, -1);
    EXPECT_FALSE(frame->Manager()->connected);
}

TEST_F(ReaderWindowTest, LockedPinsAreReportedOncePerRefresh)
{
    struct Case {
        const char* module;
        bool userLocked;
        bool signatureLocked;
        // The text also names the case in the failure trace, where nullptr is replaced by "no
        // box".
        const char* text; // nullptr: no box
        // False only when both PINs are locked; with one locked, the page is still of use for the
        // other.
        bool changePageEnabled;
    };
    const Case cases[] = {
        {TLXTEST_MODULE, true, false, "Your User PIN has been locked.", true},
        {TLXTEST_MODULE, false, true, "Your Signature PIN has been locked.", true},
        {TLXTEST_MODULE, true, true, "Both User and Signature PINs have been locked.", false},
        // Without the vendor token information only the user PIN can be reported.
        {TLXTEST_NOKX_MODULE, false, true, nullptr, true},
        {TLXTEST_NOKX_MODULE, true, true, "Your User PIN has been locked.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no box");
        Start({}, c.module);
        module->SetPinLocked(CKU_USER, c.userLocked);
        module->SetPinLocked(TM_SIGNATURE_PIN, c.signatureLocked);
        Watch();
        if (c.text)
            Dialogs().ExpectMessage(c.text, kError, wxICON_ERROR);
        Insert(0);
        ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
        EXPECT_EQ(Control<wxWindow>("ID_PANEL2")->IsThisEnabled(), c.changePageEnabled);
        // Each case needs a fresh Start because the module library changes between them, so
        // everything is taken down here. The window closes first. TearDown later resets empty
        // pointers, which does nothing.
        CloseFrame();
        // Verified in each round, so a box that did not appear is reported under its own case.
        Dialogs().VerifyAllShown();
        cards.Clear();
        lab.reset();
        module.reset();
        install.reset();
        store.reset();
    }
}

TEST_F(ReaderWindowTest, FreeMemoryIsShownAsReportedInTheHiddenField)
{
    Start();
    module->SetFreePublicMemory(30000);
    Watch();
    Insert(0);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    // The number is shown without conversion: 30000 set in the module gives "30000 KB".
    EXPECT_EQ(Value("ID_STATICTEXT33"), "30000 KB");
    EXPECT_FALSE(Control<wxStaticText>("ID_STATICTEXT33")->IsShown());
}

TEST_F(ReaderWindowTest, TokenStringsThatAreNotUtf8ShowEmpty)
{
    Start();
    module->SetHostile(TM_HOSTILE_TOKEN_STRINGS);
    Watch();
    Insert(0);
    // ShowsToken cannot be used, as the label is expected to be empty. The serial field leaving
    // "--" marks the refresh instead.
    ASSERT_TRUE(PumpUntil([&] { return Value("ID_STATICTEXT31") != "--"; }));
    EXPECT_EQ(Value("ID_STATICTEXT23"), "");
    EXPECT_EQ(Value("ID_STATICTEXT25"), "");
    EXPECT_EQ(Value("ID_STATICTEXT29"), "");
    // An empty label still means a card is present, so the no-card text must stay hidden.
    EXPECT_FALSE(Control<wxStaticText>("ID_STATICTEXT4")->IsShownOnScreen());
}

TEST_F(ReaderWindowTest, PcscDaemonRestartReconnectsTheToken)
{
    Start();
    Watch();
    Insert(0);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    lab->StopDaemon();
    // A stopped daemon looks the same to the window as every reader being gone.
    ASSERT_TRUE(PumpUntil([&] { return Readers() == std::vector<wxString>{"No Readers"}; }));
    EXPECT_TRUE(ShowsNoToken());
    lab->StartDaemon();
    // Neither Insert nor Watch is called again: the running notifier has to find the daemon and
    // the card by itself.
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    EXPECT_EQ(Readers().size(), 2u);
}

} // namespace
