// The reader notifier against a simulated PC/SC service: the answers a real pcscd cannot be made
// to give, and the stop protocol's timing.
#include "BoundedStop.h"
#include "EventRecorder.h"
#include "ScriptedPcsc.h"

#include "monitor/CSCNotifier.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

namespace {

constexpr DWORD kEmpty = SCARD_STATE_EMPTY;
constexpr DWORD kPresent = SCARD_STATE_PRESENT;

class NotifierScripted : public ::testing::Test {
protected:
    // The simulated service is one object shared by the tests, so readers and settings left by the
    // previous test have to be cleared first.
    void SetUp() override { pcsc.Reset(); }
    void TearDown() override
    {
        // Also runs after a failed ASSERT, so the notifier's thread is ended before the recorder
        // goes. Tests that call TimedStop have stopped the notifier already, so stopping it twice
        // has to work.
        if (notifier)
            StopWithin(*notifier);
        notifier.reset();
    }

    void StartNotifier()
    {
        notifier = std::make_unique<CSCNotifier>(&recorder, ScriptedPcsc::Api());
        ASSERT_TRUE(notifier->Start());
    }

    // Milliseconds the stop protocol took.
    long TimedStop()
    {
        const auto start = std::chrono::steady_clock::now();
        StopWithin(*notifier);
        return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count());
    }

    // Gives up after 500 tries of 10 ms, about 5 seconds, and then returns false, so a notifier
    // that never waits fails the test instead of hanging it.
    bool WaitUntilBlocked()
    {
        for (int i = 0; i < 500 && !pcsc.Waiting(); ++i)
            std::this_thread::sleep_for(10ms);
        return pcsc.Waiting();
    }

    ScriptedPcsc& pcsc = ScriptedPcsc::Instance();
    // Declared before the notifier, which holds a pointer to it, so that it is destroyed after it.
    EventRecorder recorder;
    std::unique_ptr<CSCNotifier> notifier;
};

TEST_F(NotifierScripted, ReadersPresentAtStartAreAnnounced)
{
    pcsc.AddReader("Reader A", kPresent);
    pcsc.AddReader("Reader B", kEmpty);
    StartNotifier();
    // A reader with a card gives two events and an empty one gives one, hence three. The card's
    // event follows directly after its own reader's.
    EXPECT_EQ(recorder.Take(3), (Events{"added:Reader A:1", "inserted:Reader A", "added:Reader B:0"}));
}

TEST_F(NotifierScripted, CardStatesBecomeInsertedAndRemoved)
{
    pcsc.AddReader("Reader A", kEmpty);
    StartNotifier();
    ASSERT_EQ(recorder.Take(1), Events{"added:Reader A:0"});
    struct Step {
        DWORD state;
        Events expected;
    };
    // Each step starts from the state the one before it left. A mute card counts as no card, so
    // present to mute gives "removed" and back again gives "inserted"; the in-use and unpowered
    // flags change nothing about the card and give no event.
    const Step steps[] = {
        {kPresent, {"inserted:Reader A"}},
        {kPresent | SCARD_STATE_INUSE, {}},
        {kPresent | SCARD_STATE_MUTE, {"removed:Reader A"}},
        {kPresent, {"inserted:Reader A"}},
        {kEmpty, {"removed:Reader A"}},
        {kEmpty | SCARD_STATE_UNPOWERED, {}},
    };
    for (const Step& step : steps) {
        pcsc.SetState("Reader A", step.state);
        // Take(0) would return at once and prove nothing, so a step without events has to sit out
        // a quiet time instead.
        if (step.expected.empty())
            EXPECT_EQ(recorder.TakeAfter(200ms), Events{}) << std::hex << step.state;
        else
            EXPECT_EQ(recorder.Take(step.expected.size()), step.expected) << std::hex << step.state;
    }
}

TEST_F(NotifierScripted, IgnoredStateGivesNoEventAndDoesNotWakeTheWaitAgain)
{
    pcsc.AddReader("Reader A", kPresent);
    StartNotifier();
    ASSERT_EQ(recorder.Take(2).size(), 2u);
    pcsc.SetState("Reader A", SCARD_STATE_IGNORE);
    EXPECT_EQ(recorder.TakeAfter(300ms), Events{});
    const int waits = pcsc.WaitCalls();
    std::this_thread::sleep_for(300ms);
    // A notifier that did not hand the ignored state back as the one it knows would find a
    // difference at every call and spin; one further wait in 300 ms is allowed.
    EXPECT_LE(pcsc.WaitCalls() - waits, 1) << "the ignored state keeps waking the wait";
    EXPECT_EQ(pcsc.LastCurrentStates()["Reader A"], DWORD(SCARD_STATE_IGNORE));
    // The card state kept from before the ignored one still counts.
    pcsc.SetState("Reader A", kEmpty);
    EXPECT_EQ(recorder.Take(1), Events{"removed:Reader A"});
}

TEST_F(NotifierScripted, ReaderPulledOutWithItsCardIsOnlyRemoved)
{
    pcsc.AddReader("Reader A", kPresent);
    StartNotifier();
    ASSERT_EQ(recorder.Take(2).size(), 2u);
    pcsc.RemoveReader("Reader A");
    EXPECT_EQ(recorder.Take(1), Events{"gone:Reader A"});
    // The card went with its reader, so no "removed" event may follow for it.
    EXPECT_EQ(recorder.TakeAfter(300ms), Events{});
}

TEST_F(NotifierScripted, NamesDifferingOnlyInCaseAreTwoReaders)
{
    pcsc.AddReader("reader x", kEmpty);
    pcsc.AddReader("Reader X", kPresent);
    StartNotifier();
    // "Reader X" is expected first although it was added second. A comparison that ignored case
    // would merge the two and lose a reader.
    EXPECT_EQ(recorder.Take(3), (Events{"added:Reader X:1", "inserted:Reader X", "added:reader x:0"}));
    pcsc.SetState("reader x", kPresent);
    EXPECT_EQ(recorder.Take(1), Events{"inserted:reader x"});
}

TEST_F(NotifierScripted, StoppedServiceRemovesEveryReaderAndRestartAddsThemAgain)
{
    pcsc.AddReader("Reader A", kPresent);
    pcsc.AddReader("Reader B", kEmpty);
    StartNotifier();
    ASSERT_EQ(recorder.Take(3).size(), 3u);
    pcsc.SetServiceRunning(false);
    // As with a reader pulled out, Reader A's card gets no "removed" event of its own.
    EXPECT_EQ(recorder.Take(2), (Events{"gone:Reader A", "gone:Reader B"}));
    pcsc.SetServiceRunning(true);
    // The card is announced anew, so nothing remembered from before the stop may suppress its
    // event.
    EXPECT_EQ(recorder.Take(3), (Events{"added:Reader A:1", "inserted:Reader A", "added:Reader B:0"}));
}

TEST_F(NotifierScripted, ReaderAddedAfterTheListCheckBeforeTheWaitIsFoundByTheRecheck)
{
    pcsc.AddReader("Reader A", kEmpty);
    // Waits a thousandth as long: the recheck comes within milliseconds.
    pcsc.SetShortWaits(true);
    StartNotifier();
    ASSERT_EQ(recorder.Take(1), Events{"added:Reader A:0"});
    // In the instant no PC/SC call covers: the plug-and-play entry never tells about this one.
    pcsc.AddReaderAtNextWait("Reader B", kPresent);
    // The 15000 ms wait shrinks to 15 ms here, so 2 seconds leave ample room for the recheck.
    EXPECT_EQ(recorder.Take(2, 2s), (Events{"added:Reader B:1", "inserted:Reader B"}));
}

TEST_F(NotifierScripted, WaitTimeOutsDoNotGrowWhileNothingHappens)
{
    struct Case {
        const char* name;
        bool pnp;
        bool reader;
        DWORD timeout;
    };
    const Case cases[] = {
        {"plug-and-play, a reader", true, true, 15000},
        {"plug-and-play, no reader yet", true, false, 15000},
        {"no plug-and-play, a reader", false, true, 800},
    };
    // At full length 20 waits of 15000 ms would take five minutes; shortened they take about 0.3
    // seconds.
    constexpr size_t kWaits = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp ran only once for the whole table, so each case clears the service itself, after
        // the previous case's notifier has been stopped.
        pcsc.Reset();
        pcsc.SetPnpSupported(c.pnp);
        if (c.reader)
            pcsc.AddReader("Reader A", kEmpty);
        // Every wait ends at its time-out, a thousandth as long: a long quiet spell at once.
        pcsc.SetShortWaits(true);
        StartNotifier();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // The deadline ends the loop if the waits stop coming; the size check below then reports
        // it.
        while (pcsc.WaitTimeouts().size() < kWaits && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        StopWithin(*notifier);
        notifier.reset();
        std::vector<DWORD> timeouts = pcsc.WaitTimeouts();
        ASSERT_GE(timeouts.size(), kWaits);
        // The notifier may have waited more often before it was stopped; the surplus is cut off so
        // that the lists have equal length.
        timeouts.resize(kWaits);
        EXPECT_EQ(timeouts, std::vector<DWORD>(kWaits, c.timeout));
    }
}

TEST_F(NotifierScripted, WithoutPlugAndPlayReadersArePolled)
{
    pcsc.SetPnpSupported(false);
    StartNotifier();
    // Lets the notifier get past its start with no reader present, so that Reader A is found by
    // polling and not by the first listing.
    std::this_thread::sleep_for(700ms);
    pcsc.AddReader("Reader A", kPresent);
    EXPECT_EQ(recorder.Take(2, 3s), (Events{"added:Reader A:1", "inserted:Reader A"}));
}

TEST_F(NotifierScripted, StopEndsABlockingWaitAtOnce)
{
    pcsc.AddReader("Reader A", kEmpty);
    StartNotifier();
    // The time is taken only once the wait is in progress, so it measures breaking off a wait, not
    // avoiding one.
    ASSERT_TRUE(WaitUntilBlocked());
    EXPECT_LT(TimedStop(), 200);
    EXPECT_FALSE(notifier->IsWatching());
}

TEST_F(NotifierScripted, StopWithNoReaderEndsTheWaitForTheFirstOne)
{
    StartNotifier();
    ASSERT_TRUE(WaitUntilBlocked());
    EXPECT_LT(TimedStop(), 200);
}

TEST_F(NotifierScripted, StopJustBeforeTheWaitBeginsStillEndsIt)
{
    pcsc.AddReader("Reader A", kEmpty);
    StartNotifier();
    ASSERT_TRUE(WaitUntilBlocked());
    // From now on every wait takes a moment before it listens for a cancel.
    pcsc.SetWaitEntryDelay(300ms);
    // Counted before the state change, which ends the current wait. A higher count therefore means
    // that a new wait, with the 300 ms delay, has been called.
    const int waits = pcsc.WaitCalls();
    pcsc.SetState("Reader A", kPresent);
    // The next wait has been called and is not listening yet.
    for (int i = 0; i < 200 && pcsc.WaitCalls() < waits + 1; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_GE(pcsc.WaitCalls(), waits + 1);
    // Leaves room for the 300 ms delay but is far below a full wait of 15000 ms, which is what a
    // cancel lost during the delay could cost.
    EXPECT_LT(TimedStop(), 1000);
}

TEST_F(NotifierScripted, StopBeforeTheThreadBodyHasStarted)
{
    // Does not call WaitUntilBlocked first, unlike the tests above, so the stop follows directly
    // on the start.
    StartNotifier();
    EXPECT_LT(TimedStop(), 200);
    EXPECT_EQ(pcsc.WaitCalls(), 0);
}

TEST_F(NotifierScripted, NeverStartedNotifierStopsQuietly)
{
    // Start is not called, so there is no thread to wait for and the stop has to return almost at
    // once.
    notifier = std::make_unique<CSCNotifier>(&recorder, ScriptedPcsc::Api());
    EXPECT_LT(TimedStop(), 50);
}

} // namespace
