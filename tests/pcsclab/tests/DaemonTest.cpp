// The lab's pcscd: start-up, socket, namespaces, stop and restart, labs in a row.
#include "PcscLab.h"
#include "PcscWait.h"
#include "VirtualCard.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>

namespace pcsclab {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What a lab with default options lists. Tests compare the whole vector, so an additional reader
// or another order fails too.
const std::vector<std::string> kVpcdReaders = {"Virtual PCD 00 00", "Virtual PCD 00 01"};

long long MillisSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// stat() follows the link in /proc to the namespace itself, so equal inodes mean the same
// namespace. A path that cannot be read gives 0.
ino_t NamespaceInode(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A context of the test's own, for calls that must outlive one look-up.
struct OwnContext {
    SCARDCONTEXT handle = 0;
    // Must stay below handle. Members are initialised in declaration order, and this call writes
    // the context into handle; the other way round, the 0 would overwrite it.
    LONG established = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &handle);
    ~OwnContext() {
        // Only a context that was really established is released, so tests can return early after
        // a failed check.
        if (established == SCARD_S_SUCCESS) {
            SCardReleaseContext(handle);
        }
    }
};

TEST(PcscLabDaemon, StartsWellUnderASecondAndListsTheVpcdReaders) {
    const auto start = Clock::now();
    // The measured time is that of the constructor. The readers are listed right after it without
    // waiting, so it has to return with the daemon already serving them.
    PcscLab lab;
    const long long startMs = MillisSince(start);
    std::cout << "[ timing ] lab start-up: " << startMs << " ms" << std::endl;
    EXPECT_LT(startMs, 1000);
    EXPECT_EQ(ListReaders(), kVpcdReaders);
    for (const std::string& reader : kVpcdReaders) {
        EXPECT_TRUE(WaitCard(reader, CardState::Absent)) << DescribeState(ReaderState(reader));
    }
}

TEST(PcscLabDaemon, ServesThePcscliteSocketOfTheProcess) {
    PcscLab lab;
    const char* configured = ::getenv("PCSCLITE_CSOCK_NAME");
    ASSERT_NE(configured, nullptr);
    EXPECT_EQ(configured, PcscLab::SocketPath());
    EXPECT_TRUE(std::filesystem::is_socket(PcscLab::SocketPath()));
}

// libpcsclite reads PCSCLITE_CSOCK_NAME at the first PC/SC call of a process and keeps it: a
// later change of the variable reaches nobody. Hence one socket path for all labs of a process.
TEST(PcscLabDaemon, PcscliteReadsTheSocketPathOncePerProcess) {
    PcscLab lab;
    ASSERT_TRUE(DaemonAnswers());
    ::setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
    // The answer is kept and checked only after the variable has been restored, so a failure here
    // does not leave a wrong path behind for later tests.
    const bool answers = DaemonAnswers();
    ::setenv("PCSCLITE_CSOCK_NAME", PcscLab::SocketPath().c_str(), 1);
    EXPECT_TRUE(answers);
}

// Checks both halves: an empty list alone could also come from a daemon that does not answer.
TEST(PcscLabDaemon, WithoutVpcdAnswersWithNoReader) {
    PcscLab lab(PcscLab::Options{.vpcdReaders = false});
    EXPECT_TRUE(DaemonAnswers());
    EXPECT_TRUE(ListReaders().empty());
}

TEST(PcscLabDaemon, RunsInNamespacesOfItsOwn) {
    PcscLab lab;
    const std::string ns = "/proc/" + std::to_string(lab.DaemonPid()) + "/ns/";
    EXPECT_NE(NamespaceInode(ns + "net"), NamespaceInode("/proc/self/ns/net"));
    EXPECT_NE(NamespaceInode(ns + "mnt"), NamespaceInode("/proc/self/ns/mnt"));
    // The descriptor handed out by the lab must lead to the daemon's network namespace, not to
    // that of the test process.
    EXPECT_EQ(NamespaceInode(ns + "net"), NamespaceInode("/proc/self/fd/" + std::to_string(lab.NetNamespaceFd())));
}

TEST(PcscLabDaemon, PlugAndPlayNotificationIsSupported) {
    PcscLab lab;
    OwnContext context;
    ASSERT_EQ(context.established, SCARD_S_SUCCESS);
    SCARD_READERSTATE pnp{};
    pnp.szReader = "\\\\?PnP?\\Notification";
    pnp.dwCurrentState = SCARD_STATE_UNAWARE;
    const LONG rv = SCardGetStatusChange(context.handle, 0, &pnp, 1);
    // With timeout 0 and nothing changed, a timeout is as good as success. What counts is the flag
    // below: UNKNOWN would mean that the name was taken for a reader that does not exist.
    EXPECT_TRUE(rv == SCARD_S_SUCCESS || rv == SCARD_E_TIMEOUT) << std::hex << rv;
    EXPECT_EQ(pnp.dwEventState & SCARD_STATE_UNKNOWN, 0u) << DescribeState(pnp.dwEventState);
}

TEST(PcscLabDaemon, StopEndsABlockedWaitAndStartBringsReadersAndCardsBack) {
    PcscLab lab;
    VirtualCard card(lab, 0);
    card.Insert();
    ASSERT_TRUE(WaitCard(card.ReaderName(), CardState::Usable));

    OwnContext context;
    ASSERT_EQ(context.established, SCARD_S_SUCCESS);
    // The thread uses context by reference. context is declared before the future, so it is
    // destroyed after it, and the destructor of a future from std::async waits for the thread.
    auto blocked = std::async(std::launch::async, [&context] {
        SCARD_READERSTATE state{};
        state.szReader = "Virtual PCD 00 01";
        state.dwCurrentState = SCARD_STATE_EMPTY;
        return SCardGetStatusChange(context.handle, 5000, &state, 1);
    });
    // Gives the thread time to enter its wait, so the stop meets a blocked call and not one still
    // to come.
    std::this_thread::sleep_for(milliseconds(100));
    const auto stop = Clock::now();
    lab.StopDaemon();
    // The call's own timeout is 5 s. Being ready within 2 s shows that the stop ended it, not the
    // timeout.
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    std::cout << "[ timing ] stop + blocked wait ended: " << MillisSince(stop) << " ms" << std::endl;
    EXPECT_EQ(blocked.get(), SCARD_F_COMM_ERROR);
    EXPECT_FALSE(lab.DaemonRunning());
    EXPECT_FALSE(DaemonAnswers());

    const auto start = Clock::now();
    lab.StartDaemon();
    std::cout << "[ timing ] restart: " << MillisSince(start) << " ms" << std::endl;
    EXPECT_EQ(ListReaders(), kVpcdReaders);
    // The card is not inserted again by the test: the same object has to find its way back to the
    // new daemon. The readers are there at once, but the card may take a moment, hence the wait.
    EXPECT_TRUE(WaitCard(card.ReaderName(), CardState::Usable)) << DescribeState(ReaderState(card.ReaderName()));
    std::cout << "[ timing ] restart until the card is back: " << MillisSince(start) << " ms" << std::endl;
}

TEST(PcscLabDaemon, ManyLabsOneAfterAnotherInOneProcess) {
    const auto start = Clock::now();
    constexpr int kLabs = 5;
    for (int round = 0; round < kLabs; ++round) {
        PcscLab lab;
        // Reader and ATR change with the round: 0 to 4 use readers 0, 1, 0, 1, 0, each with its
        // own ATR. State left over from the lab before would show as a wrong ATR.
        VirtualCard card(lab, round % 2, VirtualCard::TokenAtr(static_cast<std::uint8_t>(round)));
        card.Insert();
        ASSERT_TRUE(WaitCard(card.ReaderName(), CardState::Usable)) << "round " << round;
        EXPECT_EQ(ReaderAtr(card.ReaderName()), VirtualCard::TokenAtr(static_cast<std::uint8_t>(round)));
    }
    std::cout << "[ timing ] " << kLabs << " labs with a card each: " << MillisSince(start) << " ms" << std::endl;
}

TEST(PcscLabDaemon, OnlyOneLabAtATime) {
    PcscLab lab;
    // The refused second lab must leave the first one untouched, which the listing after it
    // confirms.
    EXPECT_THROW(PcscLab{}, std::logic_error);
    EXPECT_EQ(ListReaders(), kVpcdReaders);
}

TEST(PcscLabDaemon, DestructionStopsTheDaemonAndRemovesTheFiles) {
    // Both values are copied out because they are needed after the lab has gone.
    pid_t pid = 0;
    std::string folder;
    {
        PcscLab lab;
        pid = lab.DaemonPid();
        folder = lab.Folder();
        ASSERT_TRUE(std::filesystem::exists(folder));
    }
    // Signal 0 delivers nothing and only asks whether the process exists. A child that ended but
    // was not waited for would still count as existing, so ESRCH also shows that it was reaped.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(std::filesystem::exists(folder));
    // The folder of the socket outlives the lab, as the path is the same for all labs of the
    // process, but it has to be empty.
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(PcscLab::SocketPath()).parent_path()));
    EXPECT_FALSE(DaemonAnswers());
}

}  // namespace
}  // namespace pcsclab
