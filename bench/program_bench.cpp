// Measures the whole program against its anchors, each figure the median of at least 10 runs that
// alternate with the anchor's. Runs as root under a display (xvfb-run): a private pcscd with
// virtual readers (the PC/SC lab) holds a card whose token the test module serves from SoftHSM.
//   start-up  the program started in a copy of its installation until its window is mapped,
//             against a bare frame of the same size with a four-page notebook (bare_frame), with
//             where the program's start spends its time (the phases it notes, TAVRO_STARTUP_PHASES);
//   pages     the first show of each page of a window that shows the token (the administrator's,
//             with Reset Token): from the tab's choice until the page is drawn;
//   memory    the resident set once the token is shown, against the bare frame after the same wait;
//   idle      processor ticks (user + system) over --idle seconds with the reader and the card
//             present, against a bare PC/SC waiter (pcsc_waiter) over the same span;
//   card      a card inserted into the virtual reader until the window's token label shows it (the
//             real window and reader notifier in this process), against pcscd's detection time as
//             a bare PC/SC client sees it plus the same module calls made bare.
#include "Figures.h"
#include "Guards.h"
#include "Toolkit.h"
#include "InstallDir.h"
#include "PcscLab.h"
#include "TestPaths.h"
#include "VirtualCard.h"
#include "soft_hsm_store.h"
#include "test_module.h"
#include "token_content.h"

#include "monitor/CSCNotifier.h"
#include "monitor/ReaderEvents.h"
#include "token/KeyrionManagerMain.h"
#include "token/SpecificData.h"
#include "ui/InformationPage.h"
#include "ui/MainFrame.h"

#include <PCSC/winscard.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/notebook.h>
#include <wx/init.h>
#include <wx/stattext.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = BenchClock;

namespace {

constexpr const char* kLabel = "Tavro Bench";
constexpr const char* kSoPin = "12345678";
constexpr const char* kUserPin = "1234";
constexpr int kMinimumRuns = 10;
constexpr int kCardSamplesPerRun = 4;
// After the window is mapped: time for the program to read the token (and for the bare frame to
// settle the same way) before its memory is read.
constexpr auto kSettle = std::chrono::seconds(2);

// ---------------------------------------------------------------------------------------------
// Child processes.

// A started program; asked to end (SIGTERM, then SIGKILL) when it goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const fs::path& directory, const std::vector<std::string>& extraEnv)
    {
        std::vector<std::string> environment = extraEnv;
        for (char** entry = environ; *entry; ++entry)
            environment.emplace_back(*entry);
        std::vector<char*> args, envp;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : environment)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        // What the programs print is not part of the figures.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        started = Clock::now();
        const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
    ~Child()
    {
        kill(pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid; }
    Clock::time_point Started() const { return started; }
    bool Running() const { return waitpid(pid, nullptr, WNOHANG) == 0; }

    // Processor time used so far, in clock ticks (user + system, /proc/<pid>/stat).
    long Ticks() const
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t end = stat.rfind(')');
        if (end == std::string::npos)
            throw std::runtime_error("no /proc stat for process " + std::to_string(pid));
        std::istringstream fields(stat.substr(end + 2));
        std::string field;
        long utime = 0, stime = 0;
        // Fields from the third on: utime is the 14th, stime the 15th.
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::stol(field);
            if (i == 15)
                stime = std::stol(field);
        }
        return utime + stime;
    }

    // Resident set now, in KiB.
    long ResidentKiB() const
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("VmRSS:", 0) == 0)
                return std::stol(line.substr(6));
        }
        throw std::runtime_error("no VmRSS for process " + std::to_string(pid));
    }

private:
    pid_t pid = 0;
    Clock::time_point started;
};

// Sees top-level windows being mapped on the display.
class MapWatcher {
public:
    MapWatcher() : display(XOpenDisplay(nullptr))
    {
        if (!display)
            throw std::runtime_error("cannot open the display");
        pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        XSync(display, True);
    }
    ~MapWatcher() { XCloseDisplay(display); }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    // When the first top-level window of `child` was mapped (seen as soon as the server reports it).
    Clock::time_point WaitForWindow(const Child& child)
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
        for (;;) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == MapNotify && WindowPid(event.xmap.window) == child.Pid())
                    return Clock::now();
            }
            if (Clock::now() > deadline || !child.Running())
                throw std::runtime_error("the window of process " + std::to_string(child.Pid()) + " never showed");
            pollfd connection{ConnectionNumber(display), POLLIN, 0};
            poll(&connection, 1, 20);
        }
    }

private:
    long WindowPid(Window window)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* value = nullptr;
        long pid = -1;
        if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &value) == Success && value && items == 1 && format == 32)
            pid = *reinterpret_cast<long*>(value);
        if (value)
            XFree(value);
        return pid;
    }

    Display* display;
    Atom pidAtom = None;
};

// A copy of the staged installation with the test module, as a user's installation folder.
class ProgramInstall {
public:
    ProgramInstall() : root(fs::temp_directory_path() / ("tavro-bench-" + std::to_string(getpid())))
    {
        fs::remove_all(root);
        fs::create_directories(root);
        fs::copy(TAVRO_STAGE_DIR, root / "install", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::remove(root / "install" / "DLLs" / "libtlxcryptoki.so");
        fs::create_symlink(TLXTEST_MODULE, root / "install" / "DLLs" / "libtlxcryptoki.so");
        fs::create_directory(root / "home");
        std::ofstream(root / "english.conf") << "[Configuration]\n";
        std::ofstream(root / "tlxtest.conf") << "slots=pcsc\ncard_tokens=" << kLabel << "\n";
    }
    ~ProgramInstall()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    fs::path Folder() const { return root / "install"; }
    // Where the program notes the phases of its start.
    fs::path PhaseFile() const { return root / "phases.txt"; }
    std::vector<std::string> Environment() const
    {
        return {"HOME=" + (root / "home").string(), "QUORVEL_MIDDLEWARE_CONF=" + (root / "english.conf").string(),
                "TLXTEST_CONF=" + (root / "tlxtest.conf").string(), "NO_AT_BRIDGE=1"};
    }

private:
    fs::path root;
};

// ---------------------------------------------------------------------------------------------
// The card: the window in this process against a bare PC/SC client and the bare module calls.

// Pumps the event loop until `done`, sleeping a millisecond between turns.
template <typename Done>
void PumpUntilOrThrow(Done done, const char* failure)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        if (done())
            return;
        if (Clock::now() > deadline)
            throw std::runtime_error(failure);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A fresh window with its reader notifier, waiting for a card.
class CardWindow {
public:
    explicit CardWindow(bool administrator = false)
    {
        frame = new MainFrame("Tavro Manager", wxSize(835, 470), administrator);
        frame->Show();
        auto* notifier = new CSCNotifier(frame);
        frame->SetNotifier(notifier);
        if (!notifier->Start())
            throw std::runtime_error("the reader notifier did not start");
        // When the notifier's report of the card reaches the window (before its handler runs).
        frame->Bind(EVT_CARD_INSERTED, [this](wxCommandEvent& event) {
            if (!reported)
                reported = Clock::now();
            event.Skip();
        });
        labelValue = dynamic_cast<wxStaticText*>(wxWindow::FindWindowByName("ID_STATICTEXT23", frame));
        if (!labelValue)
            throw std::runtime_error("no token label");
        // The notifier has reported the empty reader: it watches the reader now.
        auto* readers = dynamic_cast<wxChoice*>(wxWindow::FindWindowByName("ID_CHOICE1", frame));
        if (!readers)
            throw std::runtime_error("no reader choice");
        const wxString reader = pcsclab::PcscLab::VpcdReaderName(0);
        PumpUntilOrThrow([this, readers, reader] { return readers->FindString(reader, true) != wxNOT_FOUND &&
                                                          !frame->Information().ReaderHoldsCard(reader) &&
                                                          labelValue->GetLabelText() == "--"; },
                         "the window never showed the empty reader");
    }
    ~CardWindow()
    {
        frame->Destroy();
        wxTheApp->ProcessPendingEvents();
        wxYield();
    }

    struct Times {
        Clock::duration reported, shown;
    };

    // After `delay` (the window keeps running), inserts the card; the time until the notifier's
    // report reaches the window and until the label shows the token, drawn.
    Times InsertAndWait(pcsclab::VirtualCard& card, std::chrono::milliseconds delay)
    {
        const Clock::time_point wait = Clock::now() + delay;
        PumpUntilOrThrow([wait] { return Clock::now() >= wait; }, "");
        reported.reset();
        const Clock::time_point start = Clock::now();
        card.Insert();
        PumpUntilOrThrow([this] { return labelValue->GetLabelText().StartsWith(kLabel); },
                         "the window never showed the token");
        wxTheApp->ProcessPendingEvents();
        wxYield();
        const Clock::time_point shown = Clock::now();
        if (!reported)
            throw std::runtime_error("the token showed without a card report");
        return {*reported - start, shown - start};
    }

    // Each page after the first chosen in turn: the time from the tab's choice until the page is
    // drawn, by page title.
    std::vector<std::pair<std::string, double>> FirstShows()
    {
        auto* notebook = dynamic_cast<wxNotebook*>(wxWindow::FindWindowByName("ID_NOTEBOOK1", frame));
        if (!notebook)
            throw std::runtime_error("no notebook");
        std::vector<std::pair<std::string, double>> shows;
        for (size_t i = 1; i < notebook->GetPageCount(); ++i) {
            wxWindow* page = notebook->GetPage(i);
            bool drawn = false;
            const auto noteDrawing = [&drawn](wxPaintEvent& event) {
                drawn = true;
                event.Skip();
            };
            page->Bind(wxEVT_PAINT, noteDrawing);
            const Clock::time_point start = Clock::now();
            notebook->SetSelection(i);
            PumpUntilOrThrow([&] { return drawn; }, "a page was never drawn");
            shows.emplace_back(notebook->GetPageText(i).utf8_string(), Milliseconds(Clock::now() - start));
            page->Unbind(wxEVT_PAINT, noteDrawing);
        }
        return shows;
    }

private:
    std::optional<Clock::time_point> reported;
    MainFrame* frame = nullptr;
    wxStaticText* labelValue = nullptr;
};

// pcscd's detection of the card as a bare client sees it: the wait for PRESENT after an insertion
// made `delay` after the client has read the reader's state.
Clock::duration DetectionTime(pcsclab::VirtualCard& card, std::chrono::milliseconds delay)
{
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        throw std::runtime_error("floor: no PC/SC service");
    const std::string reader = card.ReaderName();
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    SCardGetStatusChange(context, 0, &state, 1);
    if (state.dwEventState & SCARD_STATE_PRESENT)
        throw std::runtime_error("floor: the card is in the reader already");
    std::this_thread::sleep_for(delay);
    const Clock::time_point start = Clock::now();
    card.Insert();
    while (!(state.dwEventState & SCARD_STATE_PRESENT)) {
        state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
        if (SCardGetStatusChange(context, 10000, &state, 1) != SCARD_S_SUCCESS)
            throw std::runtime_error("floor: the card was never seen");
    }
    const Clock::time_point seen = Clock::now();
    SCardReleaseContext(context);
    return seen - start;
}

// The window's module calls from the card's arrival to the label, bare.
class CardCalls {
public:
    CardCalls(CK_FUNCTION_LIST_PTR functions, KX_GetTokenInfoFn vendorTokenInfo) : f(functions), kx(vendorTokenInfo) {}

    Clock::duration Run()
    {
        const Clock::time_point start = Clock::now();
        // A fresh connection, the mechanisms, the content tables (searches only: the token is
        // empty), the token info, the search of the card-specific data. Like the window, it
        // initialises a module it has not initialised yet without finalising it first.
        Expect(f->C_Initialize(nullptr), "C_Initialize");
        CK_ULONG count = 0;
        Expect(f->C_GetSlotList(CK_FALSE, nullptr, &count), "C_GetSlotList");
        std::vector<CK_SLOT_ID> slots(count);
        Expect(f->C_GetSlotList(CK_FALSE, slots.data(), &count), "C_GetSlotList");
        if (count == 0)
            throw std::runtime_error("floor: no slot");
        const CK_SLOT_ID slot = slots[0];
        Expect(f->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &session), "C_OpenSession");
        // What identifies the token the window shows, taken with the session.
        CK_TOKEN_INFO shown{};
        Expect(f->C_GetTokenInfo(slot, &shown), "C_GetTokenInfo");
        CK_ULONG mechanismCount = 0;
        Expect(f->C_GetMechanismList(slot, nullptr, &mechanismCount), "C_GetMechanismList");
        std::vector<CK_MECHANISM_TYPE> mechanisms(mechanismCount);
        Expect(f->C_GetMechanismList(slot, mechanisms.data(), &mechanismCount), "C_GetMechanismList");
        for (CK_ULONG i = 0; i < mechanismCount; ++i) {
            CK_MECHANISM_INFO info{};
            f->C_GetMechanismInfo(slot, mechanisms[i], &info);
        }
        for (CK_OBJECT_CLASS objectClass : {CKO_PUBLIC_KEY, CKO_CERTIFICATE, CKO_PRIVATE_KEY}) {
            CK_ATTRIBUTE search{CKA_CLASS, &objectClass, sizeof objectClass};
            Search(&search, 1);
        }
        CK_TOKEN_INFO info{};
        Expect(f->C_GetTokenInfo(slot, &info), "C_GetTokenInfo");
        if (kx) {
            alignas(8) unsigned char vendor[256] = {};
            kx(slot, vendor);
        }
        CK_OBJECT_CLASS dataClass = CKO_DATA;
        std::string label = kSpecificDataLabel, application = kSpecificDataApplication;
        CK_ATTRIBUTE data[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                               {CKA_LABEL, label.data(), CK_ULONG(label.size())},
                               {CKA_APPLICATION, application.data(), CK_ULONG(application.size())}};
        Search(data, 3);
        const Clock::time_point done = Clock::now();
        f->C_Finalize(nullptr);
        return done - start;
    }

private:
    static void Expect(CK_RV rv, const char* what)
    {
        if (rv != CKR_OK)
            throw tavro::test::Pkcs11Error(std::string("floor: ") + what, rv);
    }

    void Search(CK_ATTRIBUTE* search, CK_ULONG count)
    {
        Expect(f->C_FindObjectsInit(session, search, count), "C_FindObjectsInit");
        std::array<CK_OBJECT_HANDLE, 32> handles{};
        CK_ULONG found = 0;
        f->C_FindObjects(session, handles.data(), CK_ULONG(handles.size()), &found);
        f->C_FindObjectsFinal(session);
    }

    CK_FUNCTION_LIST_PTR f;
    KX_GetTokenInfoFn kx;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
};

std::vector<std::string> CallNames(const tavro::test::TestModule& module)
{
    std::vector<std::string> names;
    for (const TmCall& call : module.Journal())
        names.emplace_back(call.function);
    return names;
}

void WaitAbsent(const std::string& reader)
{
    SCARDCONTEXT context = 0;
    SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    for (int i = 0; i < 50; ++i) {
        SCardGetStatusChange(context, 0, &state, 1);
        if (state.dwEventState & SCARD_STATE_EMPTY)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    SCardReleaseContext(context);
    if (!(state.dwEventState & SCARD_STATE_EMPTY))
        throw std::runtime_error("the card never left " + reader);
}

// ---------------------------------------------------------------------------------------------

struct Options {
    int runs = kMinimumRuns;
    int idleSeconds = 30;
    std::string mappings;  // a folder for the first run's resident set per mapping of both processes
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc) {
            options.runs = std::atoi(argv[++i]);
        } else if (argument == "--idle" && i + 1 < argc) {
            options.idleSeconds = std::atoi(argv[++i]);
        } else if (argument == "--mappings" && i + 1 < argc) {
            options.mappings = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: program_bench [--runs N] [--idle SECONDS] [--mappings DIR]\n"
                         "  --runs N          runs of each measurement (at least %d; default %d)\n"
                         "  --idle SECONDS    span of each idle measurement (default 30)\n"
                         "  --mappings DIR    writes the first run's resident KiB per mapping of the program\n"
                         "                    and the bare frame into DIR (where the memory goes)\n",
                         kMinimumRuns, kMinimumRuns);
            std::exit(argument == "--help" || argument == "-h" ? 0 : 2);
        }
    }
    if (options.runs < kMinimumRuns || options.idleSeconds < 1) {
        std::fprintf(stderr, "program_bench: at least %d runs and an idle span of a second or more\n", kMinimumRuns);
        std::exit(2);
    }
    return options;
}

// Durations by name, in the order the names first came.
struct NamedFigures {
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> values;

    void Add(const std::string& name, double value)
    {
        if (!values.count(name))
            order.push_back(name);
        values[name].push_back(value);
    }
};

struct Figures {
    std::vector<double> programStart, frameStart, programMemory, frameMemory, moduleMemory, programIdle, waiterIdle;
    std::vector<double> windowCard, windowReport, detection, calls, cardFloor;
    NamedFigures phases, firstShows;
};

// The program's start by phase: each phase's end as it noted it, from the program's start, the
// last one until the window was mapped.
void AddPhases(const fs::path& file, Clock::time_point started, Clock::time_point mapped, NamedFigures& phases)
{
    std::ifstream in(file);
    long long previous = std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count();
    long long nanoseconds = 0;
    std::string name;
    while (in >> nanoseconds && std::getline(in >> std::ws, name)) {
        phases.Add(name, double(nanoseconds - previous) / 1e6);
        previous = nanoseconds;
    }
    if (phases.order.empty())
        throw std::runtime_error("the program noted no phase of its start");
    const long long shown = std::chrono::duration_cast<std::chrono::nanoseconds>(mapped.time_since_epoch()).count();
    phases.Add("until the window is mapped", double(shown - previous) / 1e6);
}

// Resident KiB per mapped file (anonymous mappings by their kind), largest first, into `path`.
void WriteMappings(const Child& child, const fs::path& path)
{
    std::ifstream in("/proc/" + std::to_string(child.Pid()) + "/smaps");
    std::map<std::string, long> resident;
    std::string line, mapping;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first, second, third, fourth, fifth, name;
        words >> first >> second >> third >> fourth >> fifth;
        if (first == "Rss:") {
            resident[mapping] += std::stol(second);
        } else if (first.find('-') != std::string::npos && fourth.find(':') != std::string::npos) {
            std::getline(words >> std::ws, name);
            mapping = name.empty() ? "[anonymous]" : name;
        }
    }
    std::vector<std::pair<long, std::string>> sorted;
    for (const auto& [name, kib] : resident)
        sorted.emplace_back(kib, name);
    std::sort(sorted.rbegin(), sorted.rend());
    std::ofstream out(path);
    for (const auto& [kib, name] : sorted)
        out << kib << '\t' << name << '\n';
}

// What the token module alone adds to a process (module_probe, in the program's surroundings), MiB.
double ModuleShare(const ProgramInstall& install, const fs::path& benchDir)
{
    std::string command;
    for (const std::string& setting : install.Environment())
        command += setting + " ";
    command += (benchDir / "module_probe").string() + " " + TLXTEST_MODULE;
    FILE* probe = popen(command.c_str(), "r");
    long kib = -1;
    if (!probe || std::fscanf(probe, "%ld", &kib) != 1)
        kib = -1;
    if (probe)
        pclose(probe);
    if (kib < 0)
        throw std::runtime_error("module_probe failed");
    return double(kib) / 1024;
}

// One run of the out-of-process figures: the bare frame, then the program with the waiter.
void MeasureProcesses(const Options& options, const ProgramInstall& install, const fs::path& benchDir, Figures& figures,
                      bool writeMappings)
{
    MapWatcher watcher;
    {
        Child frame({(benchDir / "bare_frame").string()}, benchDir, {"NO_AT_BRIDGE=1"});
        figures.frameStart.push_back(Milliseconds(watcher.WaitForWindow(frame) - frame.Started()));
        std::this_thread::sleep_for(kSettle);
        figures.frameMemory.push_back(double(frame.ResidentKiB()) / 1024);
        if (writeMappings)
            WriteMappings(frame, fs::path(options.mappings) / "bare_frame.txt");
    }
    figures.moduleMemory.push_back(ModuleShare(install, benchDir));
    fs::remove(install.PhaseFile());
    std::vector<std::string> environment = install.Environment();
    environment.push_back("TAVRO_STARTUP_PHASES=" + install.PhaseFile().string());
    Child program({(install.Folder() / "TavroManager").string()}, install.Folder(), environment);
    const Clock::time_point mapped = watcher.WaitForWindow(program);
    figures.programStart.push_back(Milliseconds(mapped - program.Started()));
    AddPhases(install.PhaseFile(), program.Started(), mapped, figures.phases);
    Child waiter({(benchDir / "pcsc_waiter").string()}, benchDir, {});
    std::this_thread::sleep_for(kSettle);
    figures.programMemory.push_back(double(program.ResidentKiB()) / 1024);
    if (writeMappings)
        WriteMappings(program, fs::path(options.mappings) / "program.txt");
    const long programBefore = program.Ticks(), waiterBefore = waiter.Ticks();
    std::this_thread::sleep_for(std::chrono::seconds(options.idleSeconds));
    figures.programIdle.push_back(double(program.Ticks() - programBefore));
    figures.waiterIdle.push_back(double(waiter.Ticks() - waiterBefore));
    if (!program.Running() || !waiter.Running())
        throw std::runtime_error("the program or the waiter ended during the idle span");
}

void PrintFigures(const Options& options, const Figures& figures, bool callsMatch)
{
    std::printf("\nprogram_bench: %zu runs each, alternating with the anchors; test module over SoftHSM, token \"%s\"\n",
                figures.programStart.size(), kLabel);
    std::printf("\nstart-up to the window mapped\n");
    PrintLine("program", figures.programStart);
    for (const std::string& phase : figures.phases.order)
        PrintLine(("  " + phase).c_str(), figures.phases.values.at(phase));
    PrintLine("bare frame (four-page notebook)", figures.frameStart);
    std::printf("\nfirst show of each page, the token shown (the administrator's window)\n");
    for (const std::string& page : figures.firstShows.order)
        PrintLine(page.c_str(), figures.firstShows.values.at(page));
    std::printf("\nresident memory %lld s after the window showed\n", static_cast<long long>(kSettle.count()));
    PrintLine("program (token shown)", figures.programMemory, "MiB");
    PrintLine("bare frame", figures.frameMemory, "MiB");
    PrintLine("  the token module alone adds", figures.moduleMemory, "MiB");
    std::printf("\nprocessor ticks (1/%ld s) over %d s idle, a reader and a card present\n", sysconf(_SC_CLK_TCK),
                options.idleSeconds);
    PrintLine("program", figures.programIdle, "ticks");
    PrintLine("bare PC/SC waiter", figures.waiterIdle, "ticks");
    std::printf("\ncard inserted into the virtual reader to the token label shown\n");
    PrintLine("window", figures.windowCard);
    PrintLine("  the notifier's report arrives", figures.windowReport);
    PrintLine("floor (detection + module calls)", figures.cardFloor);
    PrintLine("  pcscd detection, bare client", figures.detection);
    PrintLine("  the same module calls, bare", figures.calls);
    std::printf("  the floor's module calls %s the window's (call journal)\n", callsMatch ? "equal" : "DIFFER FROM");

    std::printf("\n");
    PrintRatio("start-up program/bare frame", Summarise(figures.programStart).median / Summarise(figures.frameStart).median, 1.3);
    double slowestShow = 0;
    for (const auto& [page, shows] : figures.firstShows.values)
        slowestShow = std::max(slowestShow, Summarise(shows).median);
    std::printf("  %-34s %6.1f   goal <= 50 ms  %s\n", "slowest first show of a page", slowestShow,
                slowestShow <= 50 ? "met" : "MISSED");
    PrintRatio("card window/floor", Summarise(figures.windowCard).median / Summarise(figures.cardFloor).median, 1.2);
    const double extraTicks = Summarise(figures.programIdle).median - Summarise(figures.waiterIdle).median;
    std::printf("  %-34s %6.1f   goal <= 0      %s\n", "idle ticks beyond the waiter", extraTicks,
                extraTicks <= 0 ? "met" : "MISSED");
    const double programMemory = Summarise(figures.programMemory).median;
    const double frameMemory = Summarise(figures.frameMemory).median;
    std::printf("  %-34s %6.3f   (with the token module's own share)\n", "memory program/bare frame",
                programMemory / frameMemory);
    PrintRatio("  without the token module", (programMemory - Summarise(figures.moduleMemory).median) / frameMemory,
               1.2);
    std::fflush(stdout);
}

int Bench(const Options& options, const fs::path& benchDir)
{
    // The lab's socket is this process's and its children's PCSCLITE_CSOCK_NAME.
    pcsclab::PcscLab lab;
    tavro::test::SoftHsmStore store;
    store.InitToken(kLabel, kSoPin, kUserPin);
    const ProgramInstall install;
    InstallDir windowInstall(TLXTEST_MODULE);
    tavro::test::TestModule module(TLXTEST_MODULE);
    module.Reset();
    module.SetSlotMode(TM_SLOTS_PCSC);
    module.SetCardTokens({kLabel});
    pcsclab::VirtualCard card(lab, 0);
    CardCalls cardCalls(module.Functions(), module.KxGetTokenInfo());

    // The virtual reader looks for its card every 400 ms: each insertion comes at a random moment
    // of that period, drawn alike for the window and the floor, so that neither keeps one phase.
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> phase(0, 800);

    Figures figures;
    std::vector<std::string> windowCalls, floorCalls;
    for (int run = 0; run < options.runs; ++run) {
        std::printf("program_bench: run %d of %d\n", run + 1, options.runs);
        std::fflush(stdout);
        card.Insert();
        MeasureProcesses(options, install, benchDir, figures, run == 0 && !options.mappings.empty());
        card.Remove();
        WaitAbsent(card.ReaderName());

        // The virtual reader's polling spreads single insertions over 400 ms: several per run.
        for (int sample = 0; sample < kCardSamplesPerRun; ++sample) {
            {
                CardWindow window;
                module.ClearJournal();
                const CardWindow::Times times = window.InsertAndWait(card, std::chrono::milliseconds(phase(random)));
                figures.windowReport.push_back(Milliseconds(times.reported));
                figures.windowCard.push_back(Milliseconds(times.shown));
                if (windowCalls.empty())
                    windowCalls = CallNames(module);
            }
            card.Remove();
            WaitAbsent(card.ReaderName());

            const Clock::duration detection = DetectionTime(card, std::chrono::milliseconds(phase(random)));
            module.ClearJournal();
            const Clock::duration calls = cardCalls.Run();
            if (floorCalls.empty()) {
                floorCalls = CallNames(module);
                floorCalls.pop_back();  // its C_Finalize, after the timed part
            }
            figures.detection.push_back(Milliseconds(detection));
            figures.calls.push_back(Milliseconds(calls));
            figures.cardFloor.push_back(Milliseconds(detection + calls));
            card.Remove();
            WaitAbsent(card.ReaderName());
        }
        {
            CardWindow window(true);
            window.InsertAndWait(card, std::chrono::milliseconds(phase(random)));
            for (const auto& [page, milliseconds] : window.FirstShows())
                figures.firstShows.Add(page, milliseconds);
        }
        card.Remove();
        WaitAbsent(card.ReaderName());
    }
    const bool callsMatch = windowCalls == floorCalls;
    if (!callsMatch) {
        ++unexpectedEvents;
        std::printf("window's module calls:");
        for (const std::string& name : windowCalls)
            std::printf(" %s", name.c_str());
        std::printf("\nfloor's module calls: ");
        for (const std::string& name : floorCalls)
            std::printf(" %s", name.c_str());
        std::printf("\n");
    }
    PrintFigures(options, figures, callsMatch);
    return unexpectedEvents == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    const fs::path benchDir = fs::canonical("/proc/self/exe").parent_path();

    // The lab's socket before anything in this process talks to PC/SC.
    pcsclab::PcscLab::SocketPath();
    if (!StartProgramToolkit("program_bench", argv[0]))
        return 2;
    DialogGuard guard;
    guard.Register();

    int result = 1;
    try {
        result = Bench(options, benchDir);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "program_bench: %s\n", error.what());
        result = 1;
    }
    if (unexpectedEvents)
        std::fprintf(stderr, "program_bench: %d unexpected event(s) (asserts, dialogs, call differences)\n",
                     unexpectedEvents);
    guard.Unregister();
    wxEntryCleanup();
    return result;
}
