// How long the window stops answering while a token operation runs: for six operations, the
// longest gap between ticks of a 10 ms timer on the GUI thread (the longest time its event loop
// could not run) and the operation's total time, on a token with 32 certificates and their
// RSA-2048 key pairs behind a slow test token module:
//   card arrival          the reader and card events until the tree shows the token, 20 ms a call;
//   Show Private Objects  the PIN from the pad until the tree shows the private keys, 20 ms a call;
//   PIN-pad login         the same, the holder taking 5 s at the pad, no wait per call;
//   key generation        "Create keypair", Generate, the box, the new pair in the tree; the card
//                         takes 10 s for C_GenerateKeyPair, no wait per call;
//   PKCS#12 import        the import dialog with a file and its password until the box and the new
//                         certificate in the tree, 20 ms a call;
//   token reset           the Reset Token page with the SO PIN, a label and a user PIN, "Are you
//                         sure?", until the last box and the emptied tree, 20 ms a call.
// Everything is driven as the user would: button events posted, fields filled, boxes answered by
// their text and caption; an operation ends when its end shows. The window runs in an event loop
// of its own, as in the program, so an operation that waits for a worker in a nested loop is
// measured the same way. The figures are printed beside the baseline (stall_baseline.txt).
// Run under a display (xvfb-run).
#include "DialogExpectations.h"
#include "BenchToken.h"
#include "Figures.h"
#include "Guards.h"
#include "WindowBench.h"
#include "InstallDir.h"
#include "NotifierPosts.h"
#include "Pump.h"
#include "TestPaths.h"
#include "certificate_files.h"
#include "soft_hsm_store.h"
#include "test_module.h"
#include "token_content.h"

#include "ui/MainFrame.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include "ui/ObjectTree.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = BenchClock;
using tavro::test::Bytes;

constexpr const char* kLabel = "Tavro Bench";
constexpr const char* kResetLabel = "Tavro Bench Reset";
constexpr const char* kSoPin = "12345678";
constexpr const char* kUserPin = "1234";
constexpr const char* kP12Password = "secret";
constexpr const char* kReader = "Virtual PCD 00 00";
constexpr size_t kPairs = kBenchPairs;
constexpr int kBits = kBenchBits;
constexpr int kDefaultRuns = 3;
constexpr unsigned long kSlowCallMicros = 20000;
constexpr unsigned long kPadWaitMillis = 5000;
constexpr unsigned long kKeyGenerationMicros = 10000000;
constexpr double kStallGoalMs = 100;
constexpr double kTotalGoalRatio = 1.05;
const wxString kError = "Tavro Manager - Error";
const wxString kInformation = "Tavro Information:";

// The operations, in the order of the printout; `key` names them in the baseline file.
enum Operation { Arrival, PrivateObjects, KeyGeneration, PadLogin, Import, Reset, kOperations };
struct OperationName {
    const char* key;
    const char* title;
};
constexpr OperationName kNames[kOperations] = {
    {"card-arrival", "card arrival, 20 ms a call"},
    {"show-private-objects", "Show Private Objects, 20 ms a call"},
    {"key-generation", "key generation, 10 s on the card"},
    {"pin-pad-login", "PIN-pad login, 5 s at the pad"},
    {"pkcs12-import", "PKCS#12 import, 20 ms a call"},
    {"token-reset", "token reset, 20 ms a call"},
};

// ---------------------------------------------------------------------------------------------
// The GUI thread's pulse.

// A 10 ms timer on the GUI thread: the longest gap between its ticks while an operation runs is
// the longest time the event loop could not run (nothing redrawn, no click answered).
class Pulse : public wxTimer {
public:
    struct Figures {
        double stallMs = 0;
        double totalS = 0;
        bool ended = false;
    };

    // Starts the operation, then runs an event loop of its own, as the program's main loop runs,
    // until `done` holds (asked at the ticks of this loop, never inside a nested one such as a
    // dialog's) or `limit` has passed.
    Figures Measure(const std::function<void()>& start, const std::function<bool()>& done, std::chrono::seconds limit)
    {
        wxGUIEventLoop loop;
        loop_ = &loop;
        done_ = &done;
        finished_ = false;
        begin_ = last_ = Clock::now();
        deadline_ = begin_ + limit;
        longest_ = {};
        Start(10);
        start();
        loop.Run();
        Stop();
        loop_ = nullptr;
        return {Milliseconds(longest_), Milliseconds(end_ - begin_) / 1000, finished_};
    }

private:
    void Notify() override
    {
        const Clock::time_point now = Clock::now();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
        if (!loop_ || wxEventLoopBase::GetActive() != loop_)
            return;
        finished_ = (*done_)();
        if (finished_ || now > deadline_) {
            end_ = now;
            loop_->Exit();
        }
    }

    wxGUIEventLoop* loop_ = nullptr;
    const std::function<bool()>* done_ = nullptr;
    bool finished_ = false;
    Clock::time_point begin_, last_, end_, deadline_;
    Clock::duration longest_{};
};

// ---------------------------------------------------------------------------------------------
// The window, as the user sees and drives it.

class Window {
public:
    Window()
    {
        // As started with -a: the Reset Token page is there.
        frame = new MainFrame("Tavro Manager", wxSize(835, 470), true);
        frame->Show();
        PumpPending();
        tree = Named<ObjectTree>(frame, "ID_TREECTRL1");
    }

    ~Window()
    {
        frame->Destroy();
        PumpPending();
    }

    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    wxWindow* Frame() const { return frame; }

    // The notifier's report of the reader with its card.
    void PostCardArrival() const { PostReaderAdded(*frame->GetEventHandler(), kReader, true); }
    void PostCardRemoval() const { PostCardRemoved(*frame->GetEventHandler(), kReader); }

    // The user clicks a button of the window: the click waits in the queue like a real one.
    void PostClick(const char* name) const
    {
        auto* button = Named<wxButton>(frame, name);
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->AddPendingEvent(click);
    }

    void Type(const char* field, const wxString& text) const { Named<wxTextCtrl>(frame, field)->ChangeValue(text); }

    void ShowPage(const wxString& title) const
    {
        auto* notebook = Named<wxNotebook>(frame, "ID_NOTEBOOK1");
        for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
            if (notebook->GetPageText(i) == title) {
                notebook->SetSelection(i);
                PumpPending();
                return;
            }
        }
        throw std::runtime_error("no page " + title.utf8_string());
    }

    bool ShowsToken(const char* label) const
    {
        return Named<wxStaticText>(frame, "ID_STATICTEXT23")->GetLabelText().StartsWith(label);
    }

    size_t AllItems() const { return tree->AllItems().size(); }

    // `keys` when every one of the 32 certificates stands at the top with exactly that many keys
    // below it.
    bool ShowsCertificatesWithKeys(size_t keys) const
    {
        const std::vector<wxDataViewItem> top = tree->Children(wxDataViewItem());
        if (top.size() != kPairs)
            return false;
        for (const wxDataViewItem& item : top) {
            if (tree->Children(item).size() != keys)
                return false;
        }
        return true;
    }

private:
    MainFrame* frame = nullptr;
    ObjectTree* tree = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The holder's file.

// The token's files as filled, put back after each run (the runs change the token: a generated
// pair, an import, the reset).
class TokenFiles {
public:
    explicit TokenFiles(const fs::path& store) : tokens(store / "tokens"), kept(store / "tokens-as-filled")
    {
        fs::copy(tokens, kept, fs::copy_options::recursive);
    }

    void Restore() const
    {
        fs::remove_all(tokens);
        fs::copy(kept, tokens, fs::copy_options::recursive);
    }

private:
    fs::path tokens, kept;
};

// ---------------------------------------------------------------------------------------------
// One run of the six operations.

struct Series {
    std::vector<double> stallMs, totalS;
    size_t calls = 0, guiThreadCalls = 0;  // module calls of the first run
    unsigned long mostInside = 0;          // the most calls inside the module at once, any run
};

class Runner {
public:
    Runner(Window& window, const tavro::test::TestModule& module, fs::path pkcs12)
        : window(window), module(module), pkcs12(std::move(pkcs12))
    {
    }

    void Run(std::array<Series, kOperations>& series)
    {
        // The card arrives at a window without a token; the user looks at the Content page.
        window.ShowPage("Content");
        module.SetLatency(kSlowCallMicros);
        Measure(series[Arrival], kNames[Arrival].title, [&] { window.PostCardArrival(); },
                [&] { return window.ShowsToken(kLabel) && window.ShowsCertificatesWithKeys(1); });

        module.PadPushPin(kUserPin);
        Measure(series[PrivateObjects], kNames[PrivateObjects].title, [&] { window.PostClick("ID_BUTTON5"); },
                [&] { return window.ShowsCertificatesWithKeys(2); });

        // Logged out again: the card leaves and comes back, at full speed (not measured).
        module.SetLatency(0);
        RemoveCard();
        window.PostCardArrival();
        PumpUntilOrThrow([&] { return window.ShowsToken(kLabel) && window.ShowsCertificatesWithKeys(1); },
                         "the token never showed again");

        module.SetPadWait(kPadWaitMillis);
        module.PadPushPin(kUserPin);
        Measure(series[PadLogin], kNames[PadLogin].title, [&] { window.PostClick("ID_BUTTON5"); },
                [&] { return window.ShowsCertificatesWithKeys(2); });
        module.SetPadWait(0);

        module.SetFunctionDelay("C_GenerateKeyPair", kKeyGenerationMicros);
        Dialogs().ExpectModalRun<wxDialog>("Keypair Generation", [](wxDialog* dialog) { Press(dialog, "ID_BUTTON2"); });
        Dialogs().ExpectMessage("Keypair Generated", kInformation, wxICON_INFORMATION);
        // The window lists 32 objects of a kind: the new pair is one too many to be sure to show.
        // The end is the box, once the dialog has closed (the loop asks only then).
        Measure(series[KeyGeneration], kNames[KeyGeneration].title, [&] { window.PostClick("ID_BUTTON1"); },
                [&] { return Dialogs().AllShown(); });
        module.SetFunctionDelay("C_GenerateKeyPair", 0);

        module.SetLatency(kSlowCallMicros);
        ExpectPkcs12Import(wxString::FromUTF8(pkcs12.string()), kP12Password);
        Measure(series[Import], kNames[Import].title, [&] { window.PostClick("ID_BUTTON8"); },
                [&] { return Dialogs().AllShown(); });

        window.ShowPage("Reset Token");
        window.Type("ID_TEXTCTRL6", kSoPin);
        window.Type("ID_TEXTCTRL7", kResetLabel);
        window.Type("ID_TEXTCTRL10", kUserPin);
        window.Type("ID_TEXTCTRL11", kUserPin);
        Dialogs().ExpectMessage("Are you sure?", "Tavro Manager - Warning", wxICON_WARNING, wxID_OK);
        Dialogs().ExpectMessage("Pin unlocked & changed", kInformation, wxICON_INFORMATION);
        Measure(series[Reset], kNames[Reset].title, [&] { window.PostClick("ID_BUTTON4"); },
                [&] { return Dialogs().AllShown() && window.AllItems() == 0; });

        module.SetLatency(0);
        RemoveCard();
    }

private:
    static DialogExpectations& Dialogs() { return DialogExpectations::Instance(); }

    void Measure(Series& series, const char* what, const std::function<void()>& start,
                 const std::function<bool()>& done)
    {
        const int unexpectedBefore = unexpectedEvents;
        module.ClearJournal();
        const Pulse::Figures figures = pulse.Measure(start, done, std::chrono::seconds(120));
        Dialogs().VerifyAllShown();
        if (!figures.ended)
            throw std::runtime_error(std::string(what) + ": its end never showed");
        if (unexpectedEvents != unexpectedBefore)
            throw std::runtime_error(std::string(what) + ": unexpected events (see above)");
        series.stallMs.push_back(figures.stallMs);
        series.totalS.push_back(figures.totalS);
        series.mostInside = std::max(series.mostInside, module.MaxConcurrentCalls());
        if (series.stallMs.size() == 1) {
            const std::vector<TmCall> calls = module.Journal();
            const auto guiThread = static_cast<unsigned long>(gettid());
            series.calls = calls.size();
            series.guiThreadCalls = size_t(std::count_if(calls.begin(), calls.end(),
                                                         [&](const TmCall& call) { return call.thread == guiThread; }));
        }
    }

    // The card leaves; the window lets the module go (nobody has it initialised any more).
    void RemoveCard()
    {
        window.PostCardRemoval();
        PumpUntilOrThrow(
            [&] {
                if (window.AllItems() != 0)
                    return false;
                CK_FUNCTION_LIST_PTR f = module.Functions();
                if (f->C_Initialize(nullptr) != CKR_OK)
                    return false;
                f->C_Finalize(nullptr);
                return true;
            },
            "the window never let the token go");
    }

    static void PumpUntilOrThrow(const std::function<bool()>& done, const char* failure)
    {
        if (!PumpUntil(done, std::chrono::seconds(60)))
            throw std::runtime_error(failure);
    }

    Window& window;
    const tavro::test::TestModule& module;
    fs::path pkcs12;
    Pulse pulse;
};

// ---------------------------------------------------------------------------------------------
// The baseline and the printout.

struct Baseline {
    double stallMs = 0;
    double totalS = 0;
};

std::map<std::string, Baseline> ReadBaseline(const char* path)
{
    std::map<std::string, Baseline> baseline;
    for (std::istringstream& fields : BaselineLines(path)) {
        std::string key;
        Baseline figures;
        if (fields >> key >> figures.stallMs >> figures.totalS)
            baseline[key] = figures;
    }
    return baseline;
}

std::string Figure(const char* format, std::optional<double> value)
{
    if (!value)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, *value);
    return text;
}

void PrintFigures(const std::array<Series, kOperations>& series, const std::map<std::string, Baseline>& baseline)
{
    std::printf("\n  %-36s | %8s %8s %-4s | %7s %8s %6s %-4s | %s\n", "operation (medians)", "stall ms", "baseline",
                "goal", "total s", "baseline", "ratio", "goal", "module calls (on the GUI thread, most at once)");
    for (int op = 0; op < kOperations; ++op) {
        const Series& s = series[size_t(op)];
        const double stall = Summarise(s.stallMs).median;
        const double total = Summarise(s.totalS).median;
        const auto known = baseline.find(kNames[op].key);
        std::optional<Baseline> base;
        if (known != baseline.end())
            base = known->second;
        const std::optional<double> ratio = base ? std::optional(total / base->totalS) : std::nullopt;
        std::printf("  %-36s | %8.0f %8s %-4s | %7.2f %8s %6s %-4s | %zu (%zu, %lu)\n", kNames[op].title, stall,
                    Figure("%.0f", base ? std::optional(base->stallMs) : std::nullopt).c_str(),
                    stall <= kStallGoalMs ? "PASS" : "over", total,
                    Figure("%.2f", base ? std::optional(base->totalS) : std::nullopt).c_str(),
                    Figure("%.3f", ratio).c_str(), !ratio ? "-" : *ratio <= kTotalGoalRatio ? "PASS" : "over", s.calls,
                    s.guiThreadCalls, s.mostInside);
    }
    std::printf("\n  goals: longest stall <= %.0f ms; total <= %.2f x baseline\n", kStallGoalMs, kTotalGoalRatio);
    std::printf("\n  every run (stall ms / total s):\n");
    for (int op = 0; op < kOperations; ++op) {
        std::string line = std::string("    ") + kNames[op].key + ":";
        const Series& s = series[size_t(op)];
        for (size_t run = 0; run < s.stallMs.size(); ++run) {
            char figures[48];
            std::snprintf(figures, sizeof figures, " %.0f/%.2f", s.stallMs[run], s.totalS[run]);
            line += figures;
        }
        std::printf("%s\n", line.c_str());
    }
}

int ParseRuns(int argc, char** argv)
{
    int runs = kDefaultRuns;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: stall_bench [--runs N]\n  --runs N   runs of the six operations (default %d)\n",
                         kDefaultRuns);
            std::exit(argument == "--help" || argument == "-h" ? 0 : 2);
        }
    }
    if (runs < 1) {
        std::fprintf(stderr, "stall_bench: at least 1 run\n");
        std::exit(2);
    }
    return runs;
}

void Bench(int runs)
{
    tavro::test::SoftHsmStore store;
    const std::string serial = store.InitToken(kLabel, kSoPin, kUserPin);
    InstallDir install(TLXTEST_MODULE);
    tavro::test::TestModule module(TLXTEST_MODULE);
    module.Reset();

    std::printf("stall_bench: filling the token (%zu certificates with RSA-%d key pairs)...\n", kPairs, kBits);
    std::fflush(stdout);
    FillBenchToken(module, serial, kUserPin);
    const TokenFiles tokenFiles(store.Folder());
    const fs::path pkcs12 = WriteBenchPkcs12(store.Folder(), kP12Password);
    // The PIN comes from the pad (no prompt); the card generates RSA keys of 1024 and 2048 bits.
    module.SetProtectedPath(true);
    module.SetKeygenHw(true, 1024, 2048);

    std::array<Series, kOperations> series;
    {
        Window window;
        Runner runner(window, module, pkcs12);
        for (int run = 0; run < runs; ++run) {
            std::printf("stall_bench: run %d of %d\n", run + 1, runs);
            std::fflush(stdout);
            runner.Run(series);
            tokenFiles.Restore();
        }
    }

    std::printf("\nstall_bench: token with %zu certificates + %zu key pairs (RSA-%d), %d run(s); the longest gap "
                "between ticks of a 10 ms timer on the GUI thread, and the time until the operation's end showed\n",
                kPairs, kPairs, kBits, runs);
    std::printf("  baseline: %s\n", STALL_BASELINE);
    PrintFigures(series, ReadBaseline(STALL_BASELINE));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = ParseRuns(argc, argv);

    return RunWindowBench("stall_bench", argv[0], [runs] {
        Bench(runs);
        return true;
    });
}
