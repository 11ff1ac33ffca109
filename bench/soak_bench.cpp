// Weeks of uptime in one program: the real main window, its real reader notifier watching a private
// pcscd (PC/SC lab), cards and readers coming and going:
//   1000 card insertions and removals in a hot-plugged reader, each until the window shows the
//        token's content tree, then the empty window;
//    200 of those cards also logged in with "Show Private Objects", the user PIN typed into the
//        window's prompt, until the tree shows the private keys;
//     20 plugs and unplugs of a second reader, every other one while the card is in.
// Printed against the goals: the resident memory after the first 50 cycles and at the end (growth
// under 2 MiB), the open file descriptors and the threads after the first cycle and at the end
// (unchanged), and every reader and card event the window's handlers received against those made
// (none lost, none doubled). Run as root (the lab) under a display (xvfb-run); takes a few minutes.
#include "Figures.h"
#include "WindowBench.h"
#include "Pump.h"
#include "WindowSoak.h"

#include "PcscLab.h"

#include "ui/MainFrame.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

using Clock = BenchClock;

constexpr SoakPlan kPlan{.cycles = 1000, .contentLoads = 200, .hotplugs = 20};
constexpr long kGrowthGoalKiB = 2048;
constexpr int kProgressEvery = 100;

// The main window as start-up makes it; it goes before the soak's lab.
class OpenWindow {
public:
    OpenWindow() : frame(new MainFrame("Tavro Manager", wxSize(835, 470), false))
    {
        frame->Show();
        PumpPending();
    }
    ~OpenWindow()
    {
        frame->Destroy();
        PumpPending();
    }
    OpenWindow(const OpenWindow&) = delete;
    OpenWindow& operator=(const OpenWindow&) = delete;

    MainFrame& Frame() const { return *frame; }

private:
    MainFrame* frame;
};

const char* Verdict(bool met)
{
    return met ? "met" : "MISSED";
}

bool PrintCounts(const char* name, const SoakResult& result, size_t (*count)(const ProcessUse&))
{
    const bool met = count(result.end) == count(result.start);
    std::printf("  %-18s %8zu %10zu %10zu   goal: unchanged   %s\n", name, count(result.idle), count(result.start),
                count(result.end), Verdict(met));
    return met;
}

void PrintFigures(const SoakResult& result, double seconds)
{
    std::printf("\nsoak_bench: %d cycles, %d content loads, %d hot-plugs in %.1f s (%.0f ms a cycle)\n",
                result.cycles, result.contentLoads, result.hotplugs, seconds,
                result.cycles ? seconds * 1000 / result.cycles : 0.0);
    if (!result.stoppedBy.empty())
        std::printf("  STOPPED at %s\n", result.stoppedBy.c_str());

    std::printf("\n  %-18s %8s %10s %10s\n", "", "no card", "1 cycle", "the end");
    PrintCounts("file descriptors", result, [](const ProcessUse& use) { return use.descriptors; });
    PrintCounts("threads", result, [](const ProcessUse& use) { return use.threads; });
    std::printf("    (without GLib's pooled workers, pool-*, which GLib ends after 15 s idle)\n");
    std::printf("    every thread after the first cycle: %s\n", result.start.threadNames.c_str());
    if (result.end.threadNames != result.start.threadNames)
        std::printf("    every thread at the end:            %s\n", result.end.threadNames.c_str());

    const long growth = result.end.residentKiB - result.early.residentKiB;
    std::printf("\n  resident memory    no card %ld KiB, 1 cycle %ld KiB, %d cycles %ld KiB, the end %ld KiB\n",
                result.idle.residentKiB, result.start.residentKiB, WindowSoak::kEarlyCycles,
                result.early.residentKiB, result.end.residentKiB);
    const bool early = result.cycles >= WindowSoak::kEarlyCycles;
    std::printf("  %-34s %6ld KiB   goal < %ld KiB   %s\n", "growth after the first 50 cycles", early ? growth : 0,
                kGrowthGoalKiB, Verdict(early && growth < kGrowthGoalKiB));

    std::printf("\n  %-18s %8s %8s\n", "events", "made", "seen");
    bool exact = result.held == 0;
    for (int kind = 0; kind < kSoakEvents; ++kind) {
        const size_t k = size_t(kind);
        std::printf("  %-18s %8d %8d\n", SoakEventName(SoakEvent(kind)), result.made[k], result.seen[k]);
        exact = exact && result.made[k] == result.seen[k];
    }
    std::printf("  %-18s %8s %8zu\n", "kept, never handled", "", result.held);
    std::printf("  %-34s %20s   %s\n", "none lost, none doubled", "", Verdict(exact && result.stoppedBy.empty()));
}

bool Bench()
{
    // The lab and its socket come before anything in this process talks to PC/SC.
    pcsclab::PcscLab::SocketPath();
    WindowSoak soak;
    const OpenWindow window;
    if (!soak.Watch(window.Frame()))
        throw std::runtime_error("the window never listed the card's reader");

    std::printf("soak_bench: %d card insertions and removals in \"%s\", %d of them logged in with \"Show Private "
                "Objects\" (the PIN typed into the prompt), %d plugs and unplugs of a second reader; the token holds "
                "%d certificates with their RSA-1024 key pairs\n",
                kPlan.cycles, WindowSoak::CardReader().c_str(), kPlan.contentLoads, kPlan.hotplugs,
                WindowSoak::kCertificates);
    std::fflush(stdout);
    const Clock::time_point start = Clock::now();
    const SoakResult result = soak.Run(kPlan, [start](int cycles) {
        if (cycles % kProgressEvery != 0)
            return;
        std::printf("  cycle %4d: %6.1f s, resident %ld KiB\n", cycles, Milliseconds(Clock::now() - start) / 1000,
                    MeasureProcessUse().residentKiB);
        std::fflush(stdout);
    });
    PrintFigures(result, Milliseconds(Clock::now() - start) / 1000);
    std::fflush(stdout);
    return result.stoppedBy.empty();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        std::fprintf(stderr, "usage: soak_bench (no options; run as root under xvfb-run)\n");
        return std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h" ? 0 : 2;
    }

    return RunWindowBench("soak_bench", argv[0], [] { return Bench(); });
}
