// Readers plugged and unplugged through pcscd's USB hot-plug code, and their file-driven cards.
#include "PcscLab.h"
#include "PcscWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iostream>

namespace pcsclab {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The pseudo reader name with which PC/SC reports changes of the reader list, not of a single
// reader.
constexpr const char* kPnp = "\\\\?PnP?\\Notification";

// Has both kinds of reader, so expected lists contain the two vpcd readers besides the plugged
// ones.
class PcscLabHotplug : public ::testing::Test {
protected:
    PcscLab lab{PcscLab::Options{.vpcdReaders = true, .hotplug = true}};
};

// A context whose blocking waits a test runs on another thread.
class Watcher {
public:
    // A constructor cannot use the fatal ASSERT macros, which return from the function, so a
    // failure is recorded and the test goes on.
    Watcher() { EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_), SCARD_S_SUCCESS); }
    ~Watcher() { SCardReleaseContext(context_); }
    // A copy would release the same context a second time.
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // The state now, as a first SCardGetStatusChange from UNAWARE reports it.
    SCARD_READERSTATE Probe(const char* reader) const {
        // The structure stores the name's pointer, not its text, so the name has to live as long
        // as the returned state is used.
        SCARD_READERSTATE state{};
        state.szReader = reader;
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        SCardGetStatusChange(context_, 0, &state, 1);
        // Makes the result usable as the baseline of the next wait. A low word of 0x0012, EMPTY
        // with CHANGED, becomes 0x0010; the event counter in the high word is kept.
        state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        return state;
    }

    LONG Wait(SCARD_READERSTATE& state, DWORD timeout) const {
        return SCardGetStatusChange(context_, timeout, &state, 1);
    }

    // Blocks (up to 5 s) on another thread until the state differs from `state`.
    std::future<LONG> WaitChange(SCARD_READERSTATE& state) const {
        // The thread works on the caller's state and on this watcher, so both must outlive the
        // future. Read the state only after get(), as the call writes to it.
        return std::async(std::launch::async, [this, &state] { return Wait(state, 5000); });
    }

private:
    SCARDCONTEXT context_ = 0;
};

// Takes a copy, so that a braced list of names can be passed in any order.
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(PcscLabHotplug, PluggedReadersHaveNamesThatDoNotDependOnThePlugOrder) {
    // Plugged in descending order on purpose: names and listing have to come out the same as for
    // any other order.
    lab.PlugReader(2);
    lab.PlugReader(0);
    EXPECT_EQ(PcscLab::HotplugReaderName(2), "Tavro Lab Reader (HP02) 00 00");
    EXPECT_EQ(ListReaders(), Sorted({PcscLab::HotplugReaderName(0), PcscLab::HotplugReaderName(2),
                                     PcscLab::VpcdReaderName(0), PcscLab::VpcdReaderName(1)}));
    lab.UnplugReader(2);
    EXPECT_EQ(ListReaders(), Sorted({PcscLab::HotplugReaderName(0), PcscLab::VpcdReaderName(0),
                                     PcscLab::VpcdReaderName(1)}));
    // A reader that returns must get its former name back, and not one with a higher number.
    lab.PlugReader(2);
    EXPECT_EQ(ListReaders(), lab.ExpectedReaders());
}

TEST_F(PcscLabHotplug, AllReadersCanBePlugged) {
    // Counts down, so that the plug order is the reverse of the reader numbers.
    for (int n = PcscLab::kMaxHotplugReaders - 1; n >= 0; --n) {
        lab.PlugReader(n);
    }
    // Checks the number against the constants, independently of what the lab itself expects in the
    // next line.
    EXPECT_EQ(ListReaders().size(), static_cast<std::size_t>(PcscLab::kMaxHotplugReaders + PcscLab::kVpcdReaders));
    EXPECT_EQ(ListReaders(), lab.ExpectedReaders());
}

TEST_F(PcscLabHotplug, PnpNotificationReportsAReaderAddedDuringTheWait) {
    Watcher watcher;
    SCARD_READERSTATE pnp = watcher.Probe(kPnp);
    ASSERT_EQ(pnp.dwEventState & SCARD_STATE_UNKNOWN, 0u) << DescribeState(pnp.dwEventState);
    std::future<LONG> woken = watcher.WaitChange(pnp);
    // The wait has to be in progress when the reader arrives, because a change before the call is
    // not reported, as the test for two separate calls shows.
    std::this_thread::sleep_for(milliseconds(100));
    const auto start = Clock::now();
    lab.PlugReader(1);
    // Less than the 5 s of the wait itself, so a call that merely ran out cannot pass as woken.
    ASSERT_EQ(woken.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    std::cout << "[ timing ] plug until listed and PnP woken: "
              << std::chrono::duration_cast<milliseconds>(Clock::now() - start).count() << " ms" << std::endl;
    EXPECT_EQ(woken.get(), SCARD_S_SUCCESS);
    EXPECT_NE(pnp.dwEventState & SCARD_STATE_CHANGED, 0u) << DescribeState(pnp.dwEventState);
}

TEST_F(PcscLabHotplug, PnpNotificationReportsAReaderRemovedDuringTheWait) {
    // Plugged before the probe, so the removal is the only change that falls into the wait.
    lab.PlugReader(1);
    Watcher watcher;
    SCARD_READERSTATE pnp = watcher.Probe(kPnp);
    std::future<LONG> woken = watcher.WaitChange(pnp);
    std::this_thread::sleep_for(milliseconds(100));
    lab.UnplugReader(1);
    ASSERT_EQ(woken.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(woken.get(), SCARD_S_SUCCESS);
    EXPECT_NE(pnp.dwEventState & SCARD_STATE_CHANGED, 0u) << DescribeState(pnp.dwEventState);
}

// pcsc-lite 1.9.9 reports a changed reader list only to a call that is waiting when it changes:
// the next call does not learn of a reader added in between (nor does the reader count in the
// high word of dwCurrentState help). Whoever watches must compare the reader list itself.
TEST_F(PcscLabHotplug, PnpNotificationMissesAReaderAddedBetweenTwoCalls) {
    Watcher watcher;
    SCARD_READERSTATE pnp = watcher.Probe(kPnp);
    // Falls between two calls, while none is waiting. This is the gap the test is about.
    lab.PlugReader(1);
    EXPECT_EQ(watcher.Wait(pnp, 100), SCARD_E_TIMEOUT);
    EXPECT_EQ(pnp.dwEventState & SCARD_STATE_CHANGED, 0u) << DescribeState(pnp.dwEventState);
    // Puts the reader count from before the plugging, the two vpcd readers, into the high word.
    // Although there are three by now, the call still times out.
    pnp.dwCurrentState = 2u << 16;
    EXPECT_EQ(watcher.Wait(pnp, 0), SCARD_E_TIMEOUT);
}

TEST_F(PcscLabHotplug, UnpluggedReaderTurnsUnknownAndUnavailable) {
    lab.PlugReader(3);
    const std::string name = PcscLab::HotplugReaderName(3);
    Watcher watcher;
    SCARD_READERSTATE reader = watcher.Probe(name.c_str());
    // Makes sure that the wait starts from a known, empty reader, so that the flags checked at the
    // end come from the unplugging.
    ASSERT_NE(reader.dwEventState & SCARD_STATE_EMPTY, 0u) << DescribeState(reader.dwEventState);
    std::future<LONG> woken = watcher.WaitChange(reader);
    std::this_thread::sleep_for(milliseconds(100));
    lab.UnplugReader(3);
    ASSERT_EQ(woken.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(woken.get(), SCARD_S_SUCCESS);
    const DWORD gone = SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE | SCARD_STATE_CHANGED;
    // All three flags must be set together; additional ones are tolerated.
    EXPECT_EQ(reader.dwEventState & gone, gone) << DescribeState(reader.dwEventState);
}

TEST_F(PcscLabHotplug, CardFollowsItsFile) {
    lab.PlugReader(0);
    const std::string name = PcscLab::HotplugReaderName(0);
    EXPECT_TRUE(WaitCard(name, CardState::Absent, milliseconds(0)));
    const auto start = Clock::now();
    lab.SetHotplugCard(0, true);
    ASSERT_TRUE(WaitCard(name, CardState::Usable)) << DescribeState(ReaderState(name));
    std::cout << "[ timing ] hot-plug card visible after "
              << std::chrono::duration_cast<milliseconds>(Clock::now() - start).count() << " ms" << std::endl;
    EXPECT_EQ(ReaderAtr(name), PcscLab::HotplugAtr());
    lab.SetHotplugCard(0, false);
    // The second card may only come after the first is seen to be gone, or the next wait for
    // Usable could be met by the first.
    EXPECT_TRUE(WaitCard(name, CardState::Absent)) << DescribeState(ReaderState(name));
    // Differs from the default ATR checked above, so the last comparison proves that the new one
    // is in use.
    const std::vector<std::uint8_t> atr = {0x3B, 0x02, 0x14, 0x05};
    lab.SetHotplugCard(0, true, atr);
    ASSERT_TRUE(WaitCard(name, CardState::Usable)) << DescribeState(ReaderState(name));
    EXPECT_EQ(ReaderAtr(name), atr);
}

TEST_F(PcscLabHotplug, ReadersAndCardsComeBackAfterARestart) {
    lab.PlugReader(4);
    lab.SetHotplugCard(4, true);
    ASSERT_TRUE(WaitCard(PcscLab::HotplugReaderName(4), CardState::Usable));
    lab.StopDaemon();
    // No daemon is running to receive this as an event. Reader 5 has to be found when the new
    // daemon looks through the plugged readers at its start.
    lab.PlugReader(5);
    lab.StartDaemon();
    const std::vector<std::string> expected = lab.ExpectedReaders();
    EXPECT_EQ(ListReaders(), expected);
    // Guards the comparison above: if the lab had forgotten reader 5 as well, both lists would
    // agree without it.
    EXPECT_NE(std::find(expected.begin(), expected.end(), PcscLab::HotplugReaderName(5)), expected.end());
    EXPECT_TRUE(WaitCard(PcscLab::HotplugReaderName(4), CardState::Usable));
    // After the restart, a reader plugged into the running daemon must be noticed too, so events
    // have to work again and not just the first enumeration.
    lab.PlugReader(6);
    EXPECT_EQ(ListReaders(), lab.ExpectedReaders());
}

// Does not use the fixture, since that one switches hot-plugging on. With default options both
// calls must refuse with a logic_error.
TEST(PcscLabHotplugOptions, PlugNeedsAHotplugLab) {
    PcscLab lab;
    EXPECT_THROW(lab.PlugReader(0), std::logic_error);
    EXPECT_THROW(lab.SetHotplugCard(0, true), std::logic_error);
}

}  // namespace
}  // namespace pcsclab
