// The window stays open for weeks while cards and readers come and go: a shortened soak of the
// real window with its real reader notifier and a private pcscd. No event may be lost or doubled,
// and no file descriptor or thread may be left behind. The full length, with memory growth, is
// soak_bench's.
#include "GuiTest.h"
#include "WindowSoak.h"

#include "PcscLab.h"

#include <memory>

namespace {

class WindowSoakTest : public GuiTest {
protected:
    // The lab and its socket exist before anything in this process talks to PC/SC.
    static void SetUpTestSuite() { pcsclab::PcscLab::SocketPath(); }

    void TearDown() override
    {
        // The window goes first: its notifier watches the soak's lab.
        GuiTest::TearDown();
        soak.reset();
    }

    std::unique_ptr<WindowSoak> soak;
};

TEST_F(WindowSoakTest, CardsAndReadersComingAndGoingLoseNoEventAndLeaveNothingBehind)
{
    soak = std::make_unique<WindowSoak>();
    OpenFrame();
    ASSERT_TRUE(soak->Watch(*frame));
    const SoakPlan plan{.cycles = 100, .contentLoads = 10, .hotplugs = 2};
    const SoakResult result = soak->Run(plan);

    EXPECT_EQ(result.stoppedBy, "");
    EXPECT_EQ(result.cycles, plan.cycles);
    EXPECT_EQ(result.contentLoads, plan.contentLoads);
    EXPECT_EQ(result.hotplugs, plan.hotplugs);
    for (int kind = 0; kind < kSoakEvents; ++kind)
        EXPECT_EQ(result.seen[size_t(kind)], result.made[size_t(kind)]) << SoakEventName(SoakEvent(kind));
    EXPECT_EQ(result.held, 0u) << "events kept for after an operation that never came";
    // Against the figures after the first cycle, which made everything the window makes once.
    EXPECT_EQ(result.end.descriptors, result.start.descriptors) << "file descriptors";
    EXPECT_EQ(result.end.threads, result.start.threads)
        << "threads after the first cycle: " << result.start.threadNames << "; at the end: " << result.end.threadNames;
}

} // namespace
