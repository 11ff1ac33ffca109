// The window with the real reader notifier, a real private pcscd with virtual readers and cards,
// and the test token module presenting one slot per reader.
#include "GuiTest.h"
#include "InstallDir.h"
#include "TestPaths.h"

#include "PcscLab.h"
#include "PcscWait.h"
#include "VirtualCard.h"
#include "soft_hsm_store.h"
#include "test_module.h"

#include "monitor/CSCNotifier.h"
#include "token/KeyrionManagerMain.h"

#include <wx/choice.h>
#include <wx/notebook.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

namespace {

using pcsclab::PcscLab;
using pcsclab::VirtualCard;

const wxString kError = "Tavro Manager - Error";
const char* const kLabel = "Tavro Reader Test";

class ReaderWindowTest : public GuiTest {
protected:
    // The lab and its socket exist before anything in this process talks to PC/SC.
    static void SetUpTestSuite() { PcscLab::SocketPath(); }

    void TearDown() override
    {
        GuiTest::TearDown();
        cards.Clear();
        lab.reset();
        module.reset();
        install.reset();
        store.reset();
    }

    void Start(PcscLab::Options options = {}, const char* modulePath = TLXTEST_MODULE)
    {
        store = std::make_unique<tavro::test::SoftHsmStore>();
        serial = store->InitToken(kLabel, "12345678", "1234");
        lab = std::make_unique<PcscLab>(options);
        install = std::make_unique<InstallDir>(modulePath);
        module = std::make_unique<tavro::test::TestModule>(modulePath);
        module->Reset();
        module->SetSlotMode(TM_SLOTS_PCSC);
        module->SetCardTokens({kLabel});
        OpenFrame();
    }

    void Watch()
    {
        // As start-up does: the notifier starts after the window is shown.
        CSCNotifier* notifier = new CSCNotifier(frame);
        frame->SetNotifier(notifier);
        ASSERT_TRUE(notifier->Start());
    }

    VirtualCard& Card(int reader) { return cards.In(*lab, reader); }

    void Insert(int reader)
    {
        Card(reader).Insert();
        ASSERT_TRUE(pcsclab::WaitCard(Card(reader).ReaderName(), pcsclab::CardState::Usable));
    }

    void Remove(int reader)
    {
        Card(reader).Remove();
        ASSERT_TRUE(pcsclab::WaitCard(Card(reader).ReaderName(), pcsclab::CardState::Absent));
    }

    wxString Value(const char* name) { return Control<wxStaticText>(name)->GetLabelText(); }
    bool ShowsToken() { return Value("ID_STATICTEXT23").StartsWith(kLabel); }
    bool ShowsNoToken()
    {
        return Value("ID_STATICTEXT23") == "--" && Control<wxStaticText>("ID_STATICTEXT4")->IsShownOnScreen();
    }
    std::vector<wxString> Readers()
    {
        auto* choice = Control<wxChoice>("ID_CHOICE1");
        std::vector<wxString> names;
        for (unsigned i = 0; i < choice->GetCount(); ++i)
            names.push_back(choice->GetString(i));
        return names;
    }
    int SelectedReader() { return Control<wxChoice>("ID_CHOICE1")->GetSelection(); }

    void ChooseReader(int index)
    {
        auto* choice = Control<wxChoice>("ID_CHOICE1");
        choice->SetSelection(index);
        wxCommandEvent chosen(wxEVT_CHOICE, choice->GetId());
        chosen.SetInt(index);
        chosen.SetEventObject(choice);
        choice->ProcessWindowEvent(chosen);
        PumpPending();
    }

    std::unique_ptr<tavro::test::SoftHsmStore> store;
    std::string serial;
    std::unique_ptr<PcscLab> lab;
    std::unique_ptr<InstallDir> install;
    std::unique_ptr<tavro::test::TestModule> module;
    pcsclab::CardRack cards;
};

TEST_F(ReaderWindowTest, InsertedCardFillsTheInformationPage)
{
    Start();
    module->SetFirmwareVersion(3, 14);
    Watch();
    ASSERT_TRUE(PumpUntil([&] { return Readers().size() == 2; }));
    Insert(0);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));

    // Full-width values: the 32-byte label keeps its trailing blanks.
    EXPECT_EQ(Value("ID_STATICTEXT23"), wxString(kLabel) + wxString(' ', 32 - strlen(kLabel)));
    EXPECT_EQ(Value("ID_STATICTEXT25"), "SoftHSM v2      ");
    EXPECT_EQ(Value("ID_STATICTEXT27"), "3.14");
    EXPECT_EQ(Value("ID_STATICTEXT29"), wxString("SoftHSM project") + wxString(' ', 17));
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
    Remove(0);
    ASSERT_TRUE(PumpUntil([&] { return ShowsNoToken(); }));
    for (const char* name : {"ID_STATICTEXT23", "ID_STATICTEXT25", "ID_STATICTEXT27", "ID_STATICTEXT29",
                             "ID_STATICTEXT31", "ID_STATICTEXT33"})
        EXPECT_EQ(Value(name), "--") << name;
    EXPECT_EQ(frame->Manager()->currentSlot, 0);
    EXPECT_FALSE(Control<wxWindow>("ID_BUTTON7")->IsThisEnabled());

    module->ClearJournal();
    Insert(0);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    EXPECT_EQ(frame->Manager()->currentSlot, 0);
    const auto opened = module->Calls("C_OpenSession");
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.front().slot, TM_SLOT_ID_BASE + 0);
}

TEST_F(ReaderWindowTest, CardOnlyInTheSecondReaderIsFoundByTheScan)
{
    Start();
    Insert(1);
    Watch();
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    EXPECT_EQ(Readers(), (std::vector<wxString>{"Virtual PCD 00 00", "Virtual PCD 00 01"}));
    EXPECT_EQ(SelectedReader(), 1);
    EXPECT_EQ(frame->Manager()->currentSlot, 1);
    // Slot 0 is tried first and holds no token; the scan finds slot 1.
    const auto opened = module->Calls("C_OpenSession");
    ASSERT_GE(opened.size(), 2u);
    EXPECT_EQ(opened.back().rv, CKR_OK);
    EXPECT_EQ(opened.back().slot, TM_SLOT_ID_BASE + 1);
    EXPECT_EQ(opened.front().slot, TM_SLOT_ID_BASE + 0);
    EXPECT_NE(opened.front().rv, CKR_OK);
}

TEST_F(ReaderWindowTest, CardInAnotherReaderChangesNothing)
{
    Start();
    Watch();
    Insert(0);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    module->ClearJournal();
    Insert(1);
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
    EXPECT_TRUE(ShowsNoToken());
    EXPECT_EQ(frame->Manager()->currentSlot, 1);
    EXPECT_FALSE(frame->Manager()->cardPresent);

    ChooseReader(0);
    EXPECT_TRUE(ShowsToken());
    EXPECT_EQ(frame->Manager()->currentSlot, 0);
}

TEST_F(ReaderWindowTest, LastReaderGoneLeavesNoReaders)
{
    Start({.vpcdReaders = false, .hotplug = true});
    Watch();
    lab->PlugReader(0);
    lab->SetHotplugCard(0, true);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    EXPECT_EQ(Readers(), std::vector<wxString>{wxString(PcscLab::HotplugReaderName(0))});

    lab->UnplugReader(0);
    ASSERT_TRUE(PumpUntil([&] { return Readers() == std::vector<wxString>{"No Readers"}; }));
    EXPECT_TRUE(ShowsNoToken());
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
        const char* text; // nullptr: no box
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
        CloseFrame();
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
    EXPECT_EQ(Value("ID_STATICTEXT33"), "30000 KB");
    EXPECT_FALSE(Control<wxStaticText>("ID_STATICTEXT33")->IsShown());
}

TEST_F(ReaderWindowTest, TokenStringsThatAreNotUtf8ShowEmpty)
{
    Start();
    module->SetHostile(TM_HOSTILE_TOKEN_STRINGS);
    Watch();
    Insert(0);
    ASSERT_TRUE(PumpUntil([&] { return Value("ID_STATICTEXT31") != "--"; }));
    EXPECT_EQ(Value("ID_STATICTEXT23"), "");
    EXPECT_EQ(Value("ID_STATICTEXT25"), "");
    EXPECT_EQ(Value("ID_STATICTEXT29"), "");
    EXPECT_FALSE(Control<wxStaticText>("ID_STATICTEXT4")->IsShownOnScreen());
}

TEST_F(ReaderWindowTest, PcscDaemonRestartReconnectsTheToken)
{
    Start();
    Watch();
    Insert(0);
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    lab->StopDaemon();
    ASSERT_TRUE(PumpUntil([&] { return Readers() == std::vector<wxString>{"No Readers"}; }));
    EXPECT_TRUE(ShowsNoToken());
    lab->StartDaemon();
    ASSERT_TRUE(PumpUntil([&] { return ShowsToken(); }));
    EXPECT_EQ(Readers().size(), 2u);
}

} // namespace
