// The pace of a slow card (latency, a function's delay, the holder at the PIN pad, a hung call)
// and the threads the journal names.
#include "module_fixture.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <unistd.h>

namespace tlxtest::tests {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Adds what timing tests need: a bounded wait for a condition and a call that needs no session.
class Pace : public OneTokenTest {
protected:
    // Polls `done` for up to 10 s, so that a misjudged hang fails the test instead of blocking it.
    static bool Eventually(const std::function<bool()>& done) {
        // The steady clock is not moved by changes to the system time, so the limit holds.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        return true;
    }

    CK_RV GetInfo() const {
        CK_INFO info{};
        return f->C_GetInfo(&info);
    }
};

// Lower bounds only are checked, since a busy machine can make a call slower but never faster than
// its set delay.
TEST_F(Pace, CallsWaitAtLeastAsLongAsSet) {
    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<CK_RV()> call;
        milliseconds atLeast;
    };
    // The first case makes two calls under a latency of 30000 microseconds each, hence at least 60
    // ms. The function delay is in microseconds too, 40000 for 40 ms, whereas the pad wait is
    // given in milliseconds.
    const Case cases[] = {
        {"the latency, C_Finalize and C_Initialize too",
         [&] { module.SetLatency(30000); },
         [&] {
             f->C_Finalize(nullptr);
             return f->C_Initialize(nullptr);
         },
         milliseconds(60)},
        {"a function's own delay",
         [&] { module.SetFunctionDelay("C_GetTokenInfo", 40000); },
         [&] {
             CK_TOKEN_INFO info{};
             return f->C_GetTokenInfo(slot, &info);
         },
         milliseconds(40)},
        {"the holder typing on the pad",
         [&] {
             module.SetProtectedPath(true);
             module.PadPushPin(kUserPin);
             module.SetPadWait(40);
         },
         [&] { return f->C_Login(OpenSession(slot), CKU_USER, nullptr, 0); },
         milliseconds(40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        // The clock starts after the settings are made, so their own cost is not counted as
        // waiting.
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(CKR_OK, c.call());
        EXPECT_GE(Clock::now() - start, c.atLeast);
        // Resetting first drops the delay, so the next case starts without it and the
        // reinitialization is not slowed either.
        module.Reset();
        Reinitialize();
    }
}

TEST_F(Pace, AHungCallWaitsForItsReleaseWhileOtherCallsGoOn) {
    struct Case {
        const char* name;
        std::function<void()> release;
    };
    // Three ways to let a hung call go; each must free the waiting thread and let its call finish
    // normally.
    const Case cases[] = {
        {"TM_ReleaseHang", [&] { module.ReleaseHang(); }},
        {"TM_SetHang(\"\")", [&] { module.SetHang(""); }},
        {"TM_Reset", [&] { module.Reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also brings the highest number of concurrent calls back to 0, which the wait below
        // relies on after the first case has left it at 2.
        module.ClearJournal();
        module.SetHang("C_GetInfo");
        std::atomic<bool> answered{false};
        // Starts as an error so that a call that never ran cannot pass. The caller thread writes
        // it and this thread reads it only after join, so it needs no atomic.
        CK_RV rv = CKR_GENERAL_ERROR;
        std::thread caller([&] {
            rv = GetInfo();
            answered = true;
        });
        // The count reaches 1 once the call is inside the module. The check is not fatal on
        // purpose: leaving the test here would destroy a joinable thread, which ends the program.
        EXPECT_TRUE(Eventually([&] { return module.MaxConcurrentCalls() == 1; })) << "the call never came in";
        // Gives a call that does not really hang time to return and be caught by the next check.
        std::this_thread::sleep_for(milliseconds(50));
        EXPECT_FALSE(answered);
        // A call of another function is answered meanwhile: two calls were inside at once.
        CK_ULONG count = 0;
        EXPECT_EQ(CKR_OK, f->C_GetSlotList(CK_TRUE, nullptr, &count));
        EXPECT_EQ(2u, module.MaxConcurrentCalls());
        EXPECT_FALSE(answered);
        // The release has to come before join, which would otherwise wait forever for the hung
        // call.
        c.release();
        caller.join();
        EXPECT_TRUE(answered);
        EXPECT_EQ(CKR_OK, rv);
    }
}

TEST_F(Pace, TheJournalNamesEachCallersThreadAndSequentialCallsCountOne) {
    module.ClearJournal();
    EXPECT_EQ(0u, module.MaxConcurrentCalls());
    EXPECT_EQ(CKR_OK, GetInfo());
    unsigned long other = 0;
    std::thread([&] {
        GetInfo();
        // The thread ID is taken inside the thread itself, and join makes the value visible before
        // it is compared.
        other = static_cast<unsigned long>(gettid());
    }).join();

    const std::vector<TmCall> calls = module.Calls("C_GetInfo");
    ASSERT_EQ(2u, calls.size());
    // The first thread's call was over before the second thread started, so the journal's order is
    // fixed: this thread first, then the other.
    EXPECT_EQ(static_cast<unsigned long>(gettid()), calls[0].thread);
    EXPECT_EQ(other, calls[1].thread);
    EXPECT_NE(calls[0].thread, calls[1].thread);
    // Two calls from two threads still count as one at a time, because they never overlapped.
    EXPECT_EQ(1u, module.MaxConcurrentCalls());
}

}  // namespace
}  // namespace tlxtest::tests
