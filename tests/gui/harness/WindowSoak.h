// The window kept open while cards and readers come and go, as it stays open for weeks: the real
// reader notifier watches a private pcscd (PC/SC lab, hot-plug readers only) while a card goes in
// and out of a reader again and again, some of those cards are logged in with "Show Private
// Objects" (the PIN typed into the window's prompt), and a second reader is plugged and unplugged.
// Every step waits until the window shows its outcome. The reader and card events that reach the
// window are counted against those the soak made, and what the process holds (resident memory,
// file descriptors, threads) is sampled. Shared by the soak test and soak_bench.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class MainFrame;

// What this process holds now: VmRSS of /proc/self/status, the entries of /proc/self/fd, and the
// threads of /proc/self/task without GLib's pooled workers, which GLib ends by itself after they
// have idled for 15 s.
struct ProcessUse {
    long residentKiB = 0;
    size_t descriptors = 0;
    size_t threads = 0;
    std::string threadNames;  // every thread's, GLib's pooled workers included; sorted, comma-separated
};
ProcessUse MeasureProcessUse();

// The content loads and hot-plugs are spread evenly over the cycles, the first cycle having one of
// each: what the window makes once, on first use (the card thread, at the first module call),
// exists after it.
struct SoakPlan {
    int cycles = 0;        // card insertions, each followed by the card's removal
    int contentLoads = 0;  // of those cycles, the ones whose card is also logged in (at most cycles)
    int hotplugs = 0;      // a second reader plugged and unplugged (at most cycles), every other one
                           // while the card is in
};

// The notifier's four events to the window.
enum SoakEvent { CardInserted, CardRemoved, ReaderAdded, ReaderRemoved, kSoakEvents };
const char* SoakEventName(SoakEvent event);

struct SoakResult {
    ProcessUse idle;   // the window watching its reader, before the first card
    ProcessUse start;  // after the first cycle
    ProcessUse early;  // after WindowSoak::kEarlyCycles cycles (zero when the plan has fewer)
    ProcessUse end;    // after the last cycle, once late or doubled events have had time to come
    std::array<int, kSoakEvents> made{};  // by the soak, the card's reader coming at the start included
    std::array<int, kSoakEvents> seen{};  // by the window's handlers, each event once
    size_t held = 0;   // events the window still keeps for after an operation at the end
    int cycles = 0, contentLoads = 0, hotplugs = 0;  // done
    std::string stoppedBy;  // the step whose outcome never showed; empty when the soak ran through
};

class WindowSoak {
public:
    static constexpr int kEarlyCycles = 50;
    static constexpr int kCertificates = 3;  // on the token, each with its RSA-1024 key pair

    // A fresh store with the token, the lab with the card's reader plugged (before this process's
    // first PC/SC call), and the installation with the test module, which puts the token into the
    // lab's cards.
    WindowSoak();
    ~WindowSoak();
    WindowSoak(const WindowSoak&) = delete;
    WindowSoak& operator=(const WindowSoak&) = delete;

    // Counts `frame`'s reader and card events from now on, gives it its reader notifier (started as
    // start-up does) and waits until the window lists the card's reader. `frame` is shown and must
    // be gone before this object.
    bool Watch(MainFrame& frame);

    // Runs the plan; `afterCycle` gets the number of cycles done after each.
    SoakResult Run(const SoakPlan& plan, const std::function<void(int)>& afterCycle = {});

    // The reader the card goes in and out of.
    static std::string CardReader();

private:
    struct Parts;
    std::unique_ptr<Parts> parts;
};
