// Virtual cards in the vpcd readers, seen through plain PC/SC calls.
#include "PcscLab.h"
#include "PcscWait.h"
#include "VirtualCard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iostream>

namespace pcsclab {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Every test gets a lab of its own. A card declared in the test body is destroyed before the
// fixture's lab, on which it depends.
class PcscLabCard : public ::testing::Test {
protected:
    PcscLab lab;
};

TEST_F(PcscLabCard, InsertedCardIsUsableWithItsAtr) {
    VirtualCard card(lab, 0, VirtualCard::TokenAtr(3));
    const auto start = Clock::now();
    card.Insert();
    ASSERT_TRUE(WaitCard(card.ReaderName(), CardState::Usable)) << DescribeState(ReaderState(card.ReaderName()));
    std::cout << "[ timing ] insertion visible after "
              << std::chrono::duration_cast<milliseconds>(Clock::now() - start).count() << " ms" << std::endl;
    EXPECT_EQ(ReaderAtr(card.ReaderName()), VirtualCard::TokenAtr(3));
    // A timeout of 0 allows no waiting: the neighbouring reader has to be empty already, which
    // shows that the insertion reached reader 0 alone.
    EXPECT_TRUE(WaitCard("Virtual PCD 00 01", CardState::Absent, milliseconds(0)));
}

TEST_F(PcscLabCard, RemovedCardLeavesTheReaderEmpty) {
    VirtualCard card(lab, 1);
    card.Insert();
    // The card must have been seen first. Otherwise the wait for Absent below could succeed on the
    // state before the insertion.
    ASSERT_TRUE(WaitCard(card.ReaderName(), CardState::Usable));
    const auto start = Clock::now();
    card.Remove();
    EXPECT_TRUE(WaitCard(card.ReaderName(), CardState::Absent)) << DescribeState(ReaderState(card.ReaderName()));
    std::cout << "[ timing ] removal visible after "
              << std::chrono::duration_cast<milliseconds>(Clock::now() - start).count() << " ms" << std::endl;
    // An empty reader must not go on reporting the ATR of the card that was in it.
    EXPECT_TRUE(ReaderAtr(card.ReaderName()).empty());
}

TEST_F(PcscLabCard, MutedCardIsPresentAndMuteUntilItAnswersAgain) {
    VirtualCard card(lab, 0, VirtualCard::TokenAtr(1));
    card.Insert();
    ASSERT_TRUE(WaitCard(card.ReaderName(), CardState::Usable));
    card.Mute();
    ASSERT_TRUE(WaitCard(card.ReaderName(), CardState::Mute)) << DescribeState(ReaderState(card.ReaderName()));
    // The mask drops the high word, where pcsc-lite keeps its event counter. Comparing for
    // equality, not testing single bits, also proves that no further flag is set.
    EXPECT_EQ(ReaderState(card.ReaderName()) & 0xFFFF, static_cast<DWORD>(SCARD_STATE_PRESENT | SCARD_STATE_MUTE |
                                                                        SCARD_STATE_CHANGED));
    card.AnswerAgain();
    ASSERT_TRUE(WaitCard(card.ReaderName(), CardState::Usable)) << DescribeState(ReaderState(card.ReaderName()));
    // Muting must not lose the ATR: the card comes back with the one it was created with.
    EXPECT_EQ(ReaderAtr(card.ReaderName()), VirtualCard::TokenAtr(1));
}

// There is no Insert() here on purpose: Mute() alone has to bring the card into the reader.
TEST_F(PcscLabCard, MuteInsertsAMuteCardIntoAnEmptyReader) {
    VirtualCard card(lab, 1);
    card.Mute();
    EXPECT_TRUE(WaitCard(card.ReaderName(), CardState::Mute)) << DescribeState(ReaderState(card.ReaderName()));
}

// libpcsclite sleeps one pcscd polling period (410 ms) in every SCardGetStatusChange that looks at
// a reader whose card is present without an ATR, timeout 0 or not: a mute card slows every watcher.
TEST_F(PcscLabCard, EveryLookAtAMuteCardTakesAPollingPeriod) {
    VirtualCard card(lab, 0);
    card.Mute();
    // Waiting first makes sure that the timed call below meets a card already known to be mute.
    ASSERT_TRUE(WaitCard(card.ReaderName(), CardState::Mute));
    const auto start = Clock::now();
    ReaderState(card.ReaderName());
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    std::cout << "[ timing ] SCardGetStatusChange(timeout 0) on a mute card: " << took.count() << " ms" << std::endl;
    // The bound lies just below the 410 ms period, so small rounding differences do not fail the
    // test.
    EXPECT_GE(took.count(), 400);
    // The delay belongs to the reader with the mute card. A look at the other, empty reader has to
    // stay quick.
    const auto other = Clock::now();
    ReaderState("Virtual PCD 00 01");
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - other).count(), 100);
}

TEST_F(PcscLabCard, NewAtrTakesEffectAtTheNextInsertion) {
    VirtualCard card(lab, 0, VirtualCard::TokenAtr(1));
    card.Insert();
    ASSERT_TRUE(WaitCard(card.ReaderName(), CardState::Usable));
    card.SetAtr(VirtualCard::TokenAtr(2));
    card.Remove();
    // The removal must be visible before the next insertion. Without this wait, the following wait
    // for Usable could be met by the old card, and the old ATR would be read.
    ASSERT_TRUE(WaitCard(card.ReaderName(), CardState::Absent));
    card.Insert();
    ASSERT_TRUE(WaitCard(card.ReaderName(), CardState::Usable));
    EXPECT_EQ(ReaderAtr(card.ReaderName()), VirtualCard::TokenAtr(2));
}

TEST_F(PcscLabCard, CardAnswersApdusWithSuccess) {
    VirtualCard card(lab, 0);
    card.Insert();
    ASSERT_TRUE(WaitCard(card.ReaderName(), CardState::Usable));
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
    const LONG connected = SCardConnect(context, card.ReaderName().c_str(), SCARD_SHARE_SHARED,
                                        SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle, &protocol);
    // A failed connect is only recorded, not made fatal, so the context is still released at the
    // end of the test.
    EXPECT_EQ(connected, SCARD_S_SUCCESS) << std::hex << connected;
    if (connected == SCARD_S_SUCCESS) {
        const unsigned char select[] = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
        unsigned char answer[258] = {};
        // In and out: the capacity of the buffer before the call, the number of received bytes
        // after it.
        DWORD length = sizeof answer;
        // The protocol header has to match the protocol that SCardConnect settled on, as both were
        // offered.
        const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
        EXPECT_EQ(SCardTransmit(handle, pci, select, sizeof select, nullptr, answer, &length), SCARD_S_SUCCESS);
        // The card returns no data, just the two status bytes 90 00 that mean success.
        ASSERT_EQ(length, 2u);
        EXPECT_EQ(answer[0], 0x90);
        EXPECT_EQ(answer[1], 0x00);
        SCardDisconnect(handle, SCARD_LEAVE_CARD);
    }
    SCardReleaseContext(context);
    // Counted on the card's side, so the command really travelled through the reader. A lower
    // bound tolerates additional commands.
    EXPECT_GE(card.ApduCount(), 1u);
}

TEST_F(PcscLabCard, BlockingWaitWakesWhenACardIsInserted) {
    VirtualCard card(lab, 1);
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    SCARD_READERSTATE state{};
    state.szReader = card.ReaderName().c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    // Starting from UNAWARE, this call returns at once with the present state. That state becomes
    // the baseline of the blocking call, which then returns only on a change from it.
    ASSERT_EQ(SCardGetStatusChange(context, 0, &state, 1), SCARD_S_SUCCESS);
    state.dwCurrentState = state.dwEventState;
    // The insertion may come before the thread has entered its call. This does no harm: the
    // baseline was taken earlier, so the call then finds a difference and returns at once. The
    // thread writes to state, which therefore must not be read before get() has returned.
    auto woken = std::async(std::launch::async, [&] { return SCardGetStatusChange(context, 5000, &state, 1); });
    card.Insert();
    EXPECT_EQ(woken.get(), SCARD_S_SUCCESS);
    EXPECT_NE(state.dwEventState & SCARD_STATE_CHANGED, 0u) << DescribeState(state.dwEventState);
    EXPECT_NE(state.dwEventState & SCARD_STATE_PRESENT, 0u) << DescribeState(state.dwEventState);
    // The high word counts card events. The call leaves dwCurrentState alone, so it still holds
    // the count from before the insertion.
    EXPECT_GT(state.dwEventState >> 16, state.dwCurrentState >> 16) << "the event counter goes up";
    SCardReleaseContext(context);
}

}  // namespace
}  // namespace pcsclab
