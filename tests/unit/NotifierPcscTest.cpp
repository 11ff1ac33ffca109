// The reader notifier against a real private pcscd with virtual and hot-plugged readers.
#include "BoundedStop.h"
#include "EventRecorder.h"

#include "PcscLab.h"
#include "PcscWait.h"
#include "VirtualCard.h"

#include "monitor/CSCNotifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace std::chrono_literals;
using pcsclab::PcscLab;
using pcsclab::VirtualCard;
using Events = std::vector<std::string>;

namespace {

// pcsc-lite as the program uses it, with two changes: an action runs when a chosen blocking wait is
// called (after the notifier last compared the reader list, before pcsc-lite counts the readers for
// the plug-and-play entry: the instant no PC/SC call covers), and waits with a time-out last a
// thousandth as long, so that a recheck comes within milliseconds (the scripted tests check its
// length).
class PcscWithAGap {
public:
    static const PcscApi& Api()
    {
        static const PcscApi api = {SCardEstablishContext, SCardReleaseContext, SCardIsValidContext,
                                    SCardListReaders,      GetStatusChange,     SCardCancel};
        return api;
    }

    // `action` runs on the notifier's thread as its blocking wait number `wait` (from 1) begins. Set
    // before the notifier starts; the notifier's thread alone uses it afterwards.
    static void BeforeWait(int wait, std::function<void()> action)
    {
        waits = 0;
        actionAt = wait;
        pending = std::move(action);
    }

private:
    static LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count)
    {
        // Time-out 0 is the plug-and-play probe, not a wait.
        if (timeout != 0 && ++waits == actionAt && pending) {
            pending();
            pending = nullptr;
        }
        return SCardGetStatusChange(context, timeout == INFINITE ? INFINITE : timeout / 1000, states, count);
    }

    static inline int waits = 0;
    static inline int actionAt = 0;
    static inline std::function<void()> pending;
};

class NotifierPcsc : public ::testing::Test {
protected:
    static void SetUpTestSuite() { PcscLab::SocketPath(); }

    void TearDown() override
    {
        if (notifier)
            StopWithin(*notifier);
        notifier.reset();
        cards.Clear();
        lab.reset();
    }

    void StartLab(PcscLab::Options options = {}) { lab = std::make_unique<PcscLab>(options); }

    void StartNotifier(const PcscApi& api = PcscApi::System())
    {
        notifier = std::make_unique<CSCNotifier>(&recorder, api);
        ASSERT_TRUE(notifier->Start());
    }

    VirtualCard& Card(int reader) { return cards.In(*lab, reader); }

    std::string Vpcd(int reader) { return PcscLab::VpcdReaderName(reader); }
    std::string Hotplug(int reader) { return PcscLab::HotplugReaderName(reader); }

    std::unique_ptr<PcscLab> lab;
    pcsclab::CardRack cards;
    EventRecorder recorder;
    std::unique_ptr<CSCNotifier> notifier;
};

TEST_F(NotifierPcsc, ReaderHoldingACardAtStartIsAddedThenInserted)
{
    StartLab();
    Card(0).Insert();
    ASSERT_TRUE(pcsclab::WaitCard(Vpcd(0), pcsclab::CardState::Usable));
    StartNotifier();
    const Events events = recorder.Take(3);
    ASSERT_EQ(events.size(), 3u);
    // pcscd lists its readers in the order they appeared; each one's own events stay in order.
    EXPECT_NE(std::find(events.begin(), events.end(), "added:" + Vpcd(1) + ":0"), events.end());
    const auto added = std::find(events.begin(), events.end(), "added:" + Vpcd(0) + ":1");
    ASSERT_NE(added, events.end());
    ASSERT_NE(added + 1, events.end());
    EXPECT_EQ(*(added + 1), "inserted:" + Vpcd(0));
}

TEST_F(NotifierPcsc, CardsInsertedRemovedMutedAndAnsweringAgain)
{
    StartLab();
    StartNotifier();
    ASSERT_EQ(recorder.Take(2).size(), 2u);
    struct Step {
        const char* name;
        std::function<void(VirtualCard&)> act;
        const char* event;
    };
    const Step steps[] = {
        {"insert", [](VirtualCard& card) { card.Insert(); }, "inserted:"},
        {"mute", [](VirtualCard& card) { card.Mute(); }, "removed:"},
        {"answer again", [](VirtualCard& card) { card.AnswerAgain(); }, "inserted:"},
        {"remove", [](VirtualCard& card) { card.Remove(); }, "removed:"},
    };
    for (const Step& step : steps) {
        step.act(Card(0));
        EXPECT_EQ(recorder.Take(1, 5s), Events{step.event + Vpcd(0)}) << step.name;
    }
    EXPECT_EQ(recorder.TakeAfter(800ms), Events{});
}

TEST_F(NotifierPcsc, UnpluggedReaderWithItsCardIsOnlyRemoved)
{
    StartLab({.vpcdReaders = false, .hotplug = true});
    lab->PlugReader(0);
    lab->SetHotplugCard(0, true);
    StartNotifier();
    ASSERT_EQ(recorder.Take(2), (Events{"added:" + Hotplug(0) + ":1", "inserted:" + Hotplug(0)}));
    lab->UnplugReader(0);
    EXPECT_EQ(recorder.Take(1), Events{"gone:" + Hotplug(0)});
    EXPECT_EQ(recorder.TakeAfter(500ms), Events{});
}

TEST_F(NotifierPcsc, ReaderPluggedInWhileWaitingIsAdded)
{
    StartLab({.vpcdReaders = false, .hotplug = true});
    StartNotifier();
    std::this_thread::sleep_for(800ms);
    lab->PlugReader(2);
    EXPECT_EQ(recorder.Take(1, 2s), Events{"added:" + Hotplug(2) + ":0"});
}

TEST_F(NotifierPcsc, ReaderPluggedInBetweenTwoWaitsIsStillAdded)
{
    StartLab({.vpcdReaders = false, .hotplug = true});
    lab->PlugReader(0);
    lab->SetHotplugCard(0, true);
    ASSERT_TRUE(pcsclab::WaitCard(Hotplug(0), pcsclab::CardState::Usable));
    // The first wait reports the first reader and its card; the second reader arrives as the next
    // wait begins, where pcsc-lite's plug-and-play entry never reports it.
    PcscWithAGap::BeforeWait(2, [this] { lab->PlugReader(1); });
    StartNotifier(PcscWithAGap::Api());
    const Events events = recorder.Take(3, 5s);
    EXPECT_EQ(events, (Events{"added:" + Hotplug(0) + ":1", "inserted:" + Hotplug(0), "added:" + Hotplug(1) + ":0"}));
}

TEST_F(NotifierPcsc, StoppedDaemonRemovesEveryReaderAndRestartAddsThemAgain)
{
    StartLab();
    StartNotifier();
    ASSERT_EQ(recorder.Take(2).size(), 2u);
    lab->StopDaemon();
    Events gone = recorder.Take(2);
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (Events{"gone:" + Vpcd(0), "gone:" + Vpcd(1)}));
    lab->StartDaemon();
    Events back = recorder.Take(2, 5s);
    std::sort(back.begin(), back.end());
    EXPECT_EQ(back, (Events{"added:" + Vpcd(0) + ":0", "added:" + Vpcd(1) + ":0"}));
}

TEST_F(NotifierPcsc, ClosingWhileBlockedEndsAtOnce)
{
    StartLab();
    StartNotifier();
    ASSERT_EQ(recorder.Take(2).size(), 2u);
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    StopWithin(*notifier);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
}

TEST_F(NotifierPcsc, HundredInsertRemoveCyclesLoseAndRepeatNothing)
{
    StartLab({.vpcdReaders = false, .hotplug = true});
    lab->PlugReader(0);
    StartNotifier();
    ASSERT_EQ(recorder.Take(1), Events{"added:" + Hotplug(0) + ":0"});
    for (int cycle = 0; cycle < 100; ++cycle) {
        lab->SetHotplugCard(0, true);
        ASSERT_EQ(recorder.Take(1), Events{"inserted:" + Hotplug(0)}) << "cycle " << cycle;
        lab->SetHotplugCard(0, false);
        ASSERT_EQ(recorder.Take(1), Events{"removed:" + Hotplug(0)}) << "cycle " << cycle;
    }
    EXPECT_EQ(recorder.TakeAfter(500ms), Events{});
}

} // namespace
