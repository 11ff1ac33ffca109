// Times what the holder waits for on a token with 32 certificates, each with its own RSA-2048 key
// pair of the same identifier, then on the same token with EC P-256 key pairs, three ways side by
// side:
//   window       the real main window: a card arrives (reader and card events, the tree fills),
//                then "Show Private Objects" (login with the PIN from the test module's pad,
//                private keys read, the tree rebuilt);
//   floor        exactly the module calls that path makes, in the same order, against the same
//                module's function list, with the certificates printed into a memory BIO, and
//                nothing else;
//   pkcs11-tool  `pkcs11-tool --module <test module> --login --pin 1234 --list-objects` as a whole
//                process on the same token.
// The three alternate; each runs at least 10 times. Run under a display (xvfb-run).
#include "BenchToken.h"
#include "Figures.h"
#include "Guards.h"
#include "Toolkit.h"
#include "InstallDir.h"
#include "NotifierPosts.h"
#include "Pump.h"
#include "TestPaths.h"
#include "soft_hsm_store.h"
#include "test_module.h"
#include "token_content.h"

#include "token/KeyrionManagerMain.h"
#include "token/SpecificData.h"
#include "ui/ContentPage.h"
#include "ui/MainFrame.h"

#include <openssl/bio.h>
#include <openssl/x509.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/init.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include "ui/ObjectTree.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define BENCH_START_INSTRUMENTATION() CALLGRIND_START_INSTRUMENTATION
#else
#define BENCH_START_INSTRUMENTATION() ((void)0)
#endif

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = BenchClock;
using tavro::test::Bytes;

constexpr const char* kLabel = "Tavro Bench";
constexpr const char* kSoPin = "12345678";
constexpr const char* kUserPin = "1234";
constexpr const char* kReader = "Virtual PCD 00 00";
// The certificates (each with its key pair) on the token of the measurement under way.
size_t pairsOnToken = kBenchPairs;
constexpr int kBits = kBenchBits;
constexpr int kMinimumRuns = 10;

// The keys of the token's pairs.
struct PairKind {
    std::string name;           // as the figures name them
    const char* curve = nullptr;  // OpenSSL's name of an EC key's curve; none for RSA
};

PairKind RsaPairs()
{
    return {"RSA-" + std::to_string(kBits)};
}

PairKind EcPairs()
{
    return {"EC P-256", "P-256"};
}

// ---------------------------------------------------------------------------------------------
// Figures.

struct Series {
    std::vector<double> total, first, second;  // whole run, its insertion part, its private part
    // The window only: of each part, the handlers' own time and the event loop's drawing after them.
    std::vector<double> firstHandlers, firstDrawing, secondHandlers, secondDrawing;
};

// ---------------------------------------------------------------------------------------------
// The module's call journal, to prove that the floor makes the window's calls.

std::vector<std::string> CallList(const tavro::test::TestModule& module)
{
    std::vector<std::string> calls;
    for (const TmCall& call : module.Journal()) {
        std::string line = call.function;
        if (std::strcmp(call.function, "C_GetAttributeValue") == 0 || std::strcmp(call.function, "C_FindObjectsInit") == 0) {
            for (CK_ULONG i = 0; i < call.attrCount; ++i) {
                char part[48];
                std::snprintf(part, sizeof part, " %lx%s", call.attrs[i].type, call.attrs[i].valueNull ? "?" : "");
                line += part;
            }
        }
        if (std::strcmp(call.function, "C_Login") == 0)
            line += call.pinNull ? " pin=null" : " pin=" + std::to_string(call.pinLen);
        calls.push_back(line);
    }
    return calls;
}

// ---------------------------------------------------------------------------------------------
// The window.

class WindowPath {
public:
    WindowPath()
    {
        frame = new MainFrame("Tavro Manager", wxSize(835, 470), false);
        frame->Show();
        PumpPending();
        manager = frame->Manager();
        tree = frame->Content().Tree();
        labelValue = Find<wxStaticText>("ID_STATICTEXT23");
        showPrivate = Find<wxWindow>("ID_BUTTON5");
        // The holder looks at the Content page, where "Show Private Objects" is: the tree is drawn.
        auto* notebook = Find<wxNotebook>("ID_NOTEBOOK1");
        for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
            if (notebook->GetPageText(i) == "Content")
                notebook->SetSelection(i);
        }
        PumpPending();
        if (!manager->IsBound())
            throw std::runtime_error("the window did not load the token module");
    }

    ~WindowPath()
    {
        frame->Destroy();
        PumpPending();
    }

    // Where one run's time went: the card's arrival until the tree shows the token, then "Show
    // Private Objects" until it shows the private keys; of each, the handlers' own time (up to the
    // first turn of the event loop) and the loop's drawing after them.
    struct Times {
        Clock::duration arrival, arrivalHandlers, privateObjects, privateHandlers;
    };

    [[gnu::noinline]] Times Run()
    {
        Times times;
        const Clock::time_point start = Clock::now();
        PostCardArrival();
        wxTheApp->ProcessPendingEvents();
        const Clock::time_point arrivalHandled = Clock::now();
        PumpUntilOrThrow([&] { return ShowsToken() && TreeShape() == 1; }, "the tree never showed the token");
        const Clock::time_point filled = Clock::now();

        wxCommandEvent click(wxEVT_BUTTON, showPrivate->GetId());
        click.SetEventObject(showPrivate);
        showPrivate->ProcessWindowEvent(click);
        const Clock::time_point clickHandled = Clock::now();
        PumpUntilOrThrow([&] { return manager->loggedIn && TreeShape() == 2; }, "the private keys never showed");
        const Clock::time_point done = Clock::now();
        times.arrival = filled - start;
        times.arrivalHandlers = arrivalHandled - start;
        times.privateObjects = done - filled;
        times.privateHandlers = clickHandled - filled;
        return times;
    }

    // The card leaves the reader: back to the window's no-token state (the module is finalised).
    void RemoveCard()
    {
        PostCardRemoved(*frame->GetEventHandler(), kReader);
        PumpUntilOrThrow([&] { return !manager->cardPresent && !manager->connected && TreeItems() == 0; },
                         "the window never went back to no token");
    }

    // The tree below its root, for a look after a run.
    size_t TreeItems() const
    {
        return tree->AllItems().size();
    }

private:
    template <typename T>
    T* Find(const char* name) const
    {
        T* control = dynamic_cast<T*>(wxWindow::FindWindowByName(name, frame));
        if (!control)
            throw std::runtime_error(std::string("no control ") + name);
        return control;
    }

    void PostCardArrival() { PostReaderAdded(*frame->GetEventHandler(), kReader, true); }

    bool ShowsToken() const { return manager->contentLoaded && labelValue->GetLabelText().StartsWith(kLabel); }

    // 1 when every one of the 32 certificates stands at the top with exactly one key below it,
    // 2 when with exactly two, 0 otherwise.
    int TreeShape() const
    {
        const std::vector<wxDataViewItem> top = tree->Children(wxDataViewItem());
        if (top.size() != pairsOnToken)
            return 0;
        int keys = -1;
        for (const wxDataViewItem& item : top) {
            const int below = int(tree->Children(item).size());
            if (keys >= 0 && below != keys)
                return 0;
            keys = below;
        }
        return keys == 1 || keys == 2 ? keys : 0;
    }

    template <typename Done>
    static void PumpUntilOrThrow(Done done, const char* failure)
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
        for (;;) {
            PumpPending();
            if (done())
                return;
            if (Clock::now() > deadline)
                throw std::runtime_error(failure);
        }
    }

    MainFrame* frame = nullptr;
    KeyrionManagerMain* manager = nullptr;
    ObjectTree* tree = nullptr;
    wxStaticText* labelValue = nullptr;
    wxWindow* showPrivate = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The floor: the window path's module calls, bare.

class FloorPath {
public:
    FloorPath(CK_FUNCTION_LIST_PTR functions, KX_GetTokenInfoFn vendorTokenInfo) : f(functions), kx(vendorTokenInfo) {}

    [[gnu::noinline]] std::pair<Clock::duration, Clock::duration> Run()
    {
        const Clock::time_point start = Clock::now();
        // The card arrives: a fresh connection (End() finalised the module, as the window's card
        // removal does), the mechanisms, the public objects, the token info.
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

        ReadPublicKeys();
        ReadCertificates();
        Search(CKO_PRIVATE_KEY);
        CK_TOKEN_INFO info{};
        Expect(f->C_GetTokenInfo(slot, &info), "C_GetTokenInfo");
        if (kx) {
            alignas(8) unsigned char vendor[256] = {};
            kx(slot, vendor);
        }
        HoldsSpecificData();
        const Clock::time_point filled = Clock::now();

        // "Show Private Objects": the token collects the PIN (protected path), then everything again.
        Expect(f->C_GetTokenInfo(slot, &info), "C_GetTokenInfo");
        if (!(info.flags & CKF_PROTECTED_AUTHENTICATION_PATH))
            throw std::runtime_error("floor: the token has no protected authentication path");
        Expect(f->C_Login(session, CKU_USER, nullptr, 0), "C_Login");
        const CK_ULONG privateKeys = Search(CKO_PRIVATE_KEY);
        for (CK_ULONG i = 0; i < privateKeys; ++i)
            Read(handles[i], {CKA_CLASS, CKA_ID, CKA_ALWAYS_AUTHENTICATE, CKA_MODIFIABLE, CKA_KEY_TYPE});
        for (CK_ULONG i = 0; i < privateKeys; ++i)
            Read(handles[i], {CKA_CLASS, CKA_LABEL, CKA_MODULUS_BITS, CKA_EC_PARAMS, CKA_MODULUS});
        ReadPublicKeys();
        ReadCertificates();
        if (Search(CKO_PRIVATE_KEY) != pairsOnToken)
            throw std::runtime_error("floor: the private keys were not found");
        const Clock::time_point done = Clock::now();
        return {filled - start, done - filled};
    }

    // The card leaves: the module is finalised (not timed, as in the window).
    void End() { f->C_Finalize(nullptr); }

private:
    static void Expect(CK_RV rv, const char* what)
    {
        if (rv != CKR_OK)
            throw tavro::test::Pkcs11Error(std::string("floor: ") + what, rv);
    }

    CK_ULONG Search(CK_OBJECT_CLASS objectClass)
    {
        CK_ATTRIBUTE search{CKA_CLASS, &objectClass, sizeof objectClass};
        Expect(f->C_FindObjectsInit(session, &search, 1), "C_FindObjectsInit");
        // Batch after batch until the module has no more, as the window reads them.
        handles.clear();
        std::array<CK_OBJECT_HANDLE, kSearchBatch> batch{};
        for (;;) {
            CK_ULONG found = 0;
            if (f->C_FindObjects(session, batch.data(), CK_ULONG(batch.size()), &found) != CKR_OK || found == 0)
                break;
            handles.insert(handles.end(), batch.begin(), batch.begin() + std::ptrdiff_t(std::min<CK_ULONG>(found, batch.size())));
        }
        f->C_FindObjectsFinal(session);
        return CK_ULONG(handles.size());
    }

    // Whether the token holds the card-specific data object (its page is shown only then).
    bool HoldsSpecificData()
    {
        CK_OBJECT_CLASS dataClass = CKO_DATA;
        std::string label = kSpecificDataLabel, application = kSpecificDataApplication;
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                                 {CKA_LABEL, label.data(), CK_ULONG(label.size())},
                                 {CKA_APPLICATION, application.data(), CK_ULONG(application.size())}};
        Expect(f->C_FindObjectsInit(session, search, 3), "C_FindObjectsInit");
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        CK_ULONG found = 0;
        f->C_FindObjects(session, &object, 1, &found);
        f->C_FindObjectsFinal(session);
        return found >= 1;
    }

    // The two-call read: the lengths, then the values into buffers of those lengths. An attribute
    // the key does not have (an EC key's modulus, an RSA key's point) is missing alone.
    void Read(CK_OBJECT_HANDLE object, std::initializer_list<CK_ATTRIBUTE_TYPE> types)
    {
        std::array<CK_ATTRIBUTE, kMostAttributes> query{};
        const CK_ULONG n = CK_ULONG(types.size());
        CK_ULONG i = 0;
        for (CK_ATTRIBUTE_TYPE type : types)
            query[i++] = {type, nullptr, 0};
        const CK_RV lengths = f->C_GetAttributeValue(session, object, query.data(), n);
        if (lengths != CKR_OK && lengths != CKR_ATTRIBUTE_TYPE_INVALID && lengths != CKR_ATTRIBUTE_SENSITIVE)
            return;
        for (i = 0; i < n; ++i) {
            const CK_ULONG length = query[i].ulValueLen;
            const bool readable = length != CK_UNAVAILABLE_INFORMATION && length > 0;
            values[i].resize(readable ? length : 0);
            query[i].pValue = readable ? values[i].data() : nullptr;
            query[i].ulValueLen = readable ? length : 0;
        }
        f->C_GetAttributeValue(session, object, query.data(), n);
        for (i = 0; i < n; ++i) {
            if (query[i].ulValueLen != CK_UNAVAILABLE_INFORMATION)
                values[i].resize(std::min<CK_ULONG>(query[i].ulValueLen, values[i].size()));
        }
    }

    void ReadPublicKeys()
    {
        const CK_ULONG n = Search(CKO_PUBLIC_KEY);
        for (CK_ULONG i = 0; i < n; ++i)
            Read(handles[i], {CKA_CLASS, CKA_ID, CKA_MODIFIABLE, CKA_KEY_TYPE});
        for (CK_ULONG i = 0; i < n; ++i)
            Read(handles[i], {CKA_MODULUS, CKA_EC_POINT});
        for (CK_ULONG i = 0; i < n; ++i)
            Read(handles[i], {CKA_PUBLIC_EXPONENT});
        for (CK_ULONG i = 0; i < n; ++i)
            Read(handles[i], {CKA_CLASS, CKA_LABEL, CKA_MODULUS_BITS, CKA_EC_PARAMS});
    }

    void ReadCertificates()
    {
        const CK_ULONG n = Search(CKO_CERTIFICATE);
        if (n != pairsOnToken)
            throw std::runtime_error("floor: the certificates were not found");
        for (CK_ULONG i = 0; i < n; ++i)
            Read(handles[i], {CKA_CLASS, CKA_ID});
        for (CK_ULONG i = 0; i < n; ++i)
            Read(handles[i], {CKA_CLASS, CKA_LABEL});
        for (CK_ULONG i = 0; i < n; ++i) {
            Read(handles[i], {CKA_VALUE, CKA_MODIFIABLE});
            const unsigned char* cursor = values[0].data();
            X509* certificate = d2i_X509(nullptr, &cursor, long(values[0].size()));
            if (!certificate)
                throw std::runtime_error("floor: a certificate does not decode");
            BIO* printed = BIO_new(BIO_s_mem());
            X509_print_ex(printed, certificate, XN_FLAG_SEP_MULTILINE | XN_FLAG_FN_LN | ASN1_STRFLGS_UTF8_CONVERT, 0);
            BIO_free(printed);
            X509_free(certificate);
        }
    }

    CK_FUNCTION_LIST_PTR f;
    KX_GetTokenInfoFn kx;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    // The most attributes the window reads of an object at once.
    static constexpr size_t kMostAttributes = 5;

    std::vector<CK_OBJECT_HANDLE> handles;
    std::array<Bytes, kMostAttributes> values;
};

// ---------------------------------------------------------------------------------------------
// pkcs11-tool as a whole process.

class ToolPath {
public:
    explicit ToolPath(std::string modulePath) : module(std::move(modulePath)) {}

    std::vector<std::string> Arguments() const
    {
        return {"pkcs11-tool", "--module", module, "--login", "--pin", kUserPin, "--list-objects"};
    }

    // One run with the output discarded.
    Clock::duration Run() const
    {
        const Clock::time_point start = Clock::now();
        const int status = Spawn("/dev/null");
        const Clock::duration took = Clock::now() - start;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("pkcs11-tool failed");
        return took;
    }

    // One untimed run whose listing is checked: the same token's 96 objects.
    void Check() const
    {
        char path[] = "/tmp/content-bench-tool-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0)
            throw std::runtime_error("mkstemp failed");
        close(fd);
        const int status = Spawn(path);
        std::ifstream in(path);
        std::stringstream listing;
        listing << in.rdbuf();
        unlink(path);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("pkcs11-tool failed:\n" + listing.str());
        const std::string text = listing.str();
        const auto count = [&](const std::string& what) {
            size_t n = 0;
            for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
                ++n;
            return n;
        };
        const size_t certificates = count("Certificate Object"), publicKeys = count("Public Key Object"),
                     privateKeys = count("Private Key Object");
        if (certificates != pairsOnToken || publicKeys != pairsOnToken || privateKeys != pairsOnToken)
            throw std::runtime_error("pkcs11-tool listed " + std::to_string(certificates) + " certificates, " +
                                     std::to_string(publicKeys) + " public and " + std::to_string(privateKeys) +
                                     " private keys:\n" + text);
    }

private:
    // Runs the tool with stdout and stderr into `output`; its wait status.
    int Spawn(const char* output) const
    {
        const std::vector<std::string> arguments = Arguments();
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_TRUNC, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        pid_t child = 0;
        const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("cannot start pkcs11-tool (Debian package opensc)");
        int status = 0;
        while (waitpid(child, &status, 0) < 0) {
        }
        return status;
    }

    std::string module;
};

// ---------------------------------------------------------------------------------------------

struct Options {
    int runs = kMinimumRuns;
    std::string only;  // "window", "floor" or "tool": that path alone (for profiling), any run count
    bool series = false;  // the tokens of 32 to 1,000 objects, window against floor
    std::string plot;     // the series' chart (PNG), none when empty
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc) {
            options.runs = std::atoi(argv[++i]);
        } else if (argument == "--only" && i + 1 < argc) {
            options.only = argv[++i];
        } else if (argument == "--series") {
            options.series = true;
        } else if (argument == "--plot" && i + 1 < argc) {
            options.plot = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: content_bench [--runs N] [--only window|floor|tool] [--series [--plot FILE]]\n"
                         "  --runs N   runs of each measurement (at least %d; default %d)\n"
                         "  --only K   only that measurement, any number of runs (for profiling)\n"
                         "  --series   tokens of 32, 128, 512 and 1,000 objects: window against floor\n"
                         "  --plot F   with --series: the chart as PNG in F\n",
                         kMinimumRuns, kMinimumRuns);
            std::exit(argument == "--help" || argument == "-h" ? 0 : 2);
        }
    }
    if (!options.only.empty() && options.only != "window" && options.only != "floor" && options.only != "tool") {
        std::fprintf(stderr, "content_bench: --only takes window, floor or tool\n");
        std::exit(2);
    }
    if (options.runs < 1 || (options.only.empty() && options.runs < kMinimumRuns)) {
        std::fprintf(stderr, "content_bench: at least %d runs (use --only to profile one path with fewer)\n",
                     kMinimumRuns);
        std::exit(2);
    }
    return options;
}

// One token in a store of its own, filled with `pairs` certificates with their key pairs; the
// module's PIN comes from the pad (no prompt in the window, the same C_Login(NULL) in the floor).
struct BenchSetup {
    explicit BenchSetup(size_t pairs, const PairKind& kind = RsaPairs())
    {
        pairsOnToken = pairs;
        serial = store.InitToken(kLabel, kSoPin, kUserPin);
        module.Reset();
        std::printf("content_bench: filling the token (%zu certificates with %s key pairs)...\n", pairs,
                    kind.name.c_str());
        std::fflush(stdout);
        const Clock::time_point fillStart = Clock::now();
        FillBenchToken(module, serial, kUserPin, pairs, kind.curve);
        std::printf("content_bench: token filled in %.1f s\n", Milliseconds(Clock::now() - fillStart) / 1000);
        module.SetProtectedPath(true);
    }

    // One store for every run; SOFTHSM2_CONF points at it for this process and pkcs11-tool.
    tavro::test::SoftHsmStore store;
    std::string serial;
    InstallDir install{TLXTEST_MODULE};
    tavro::test::TestModule module{TLXTEST_MODULE};
};

// The figures of `runs` alternated runs of the paths asked for, and the module calls of each path's
// first run.
struct Measurements {
    Series window, floor;
    std::vector<double> tool;
    std::vector<std::string> windowCalls, floorCalls;
};

Measurements Measure(const tavro::test::TestModule& module, WindowPath* windowPath, FloorPath* floorPath,
                     const ToolPath* toolPath, int runs)
{
    Measurements m;
    for (int run = 0; run < runs; ++run) {
        if (windowPath) {
            module.PadPushPin(kUserPin);
            module.ClearJournal();
            const WindowPath::Times times = windowPath->Run();
            if (run == 0)
                m.windowCalls = CallList(module);
            m.window.first.push_back(Milliseconds(times.arrival));
            m.window.firstHandlers.push_back(Milliseconds(times.arrivalHandlers));
            m.window.firstDrawing.push_back(Milliseconds(times.arrival - times.arrivalHandlers));
            m.window.second.push_back(Milliseconds(times.privateObjects));
            m.window.secondHandlers.push_back(Milliseconds(times.privateHandlers));
            m.window.secondDrawing.push_back(Milliseconds(times.privateObjects - times.privateHandlers));
            m.window.total.push_back(Milliseconds(times.arrival + times.privateObjects));
            if (windowPath->TreeItems() != 3 * pairsOnToken)
                throw std::runtime_error("the tree does not show every certificate with its two keys");
            windowPath->RemoveCard();
        }
        if (floorPath) {
            module.PadPushPin(kUserPin);
            module.ClearJournal();
            const auto [arrival, privateObjects] = floorPath->Run();
            if (run == 0)
                m.floorCalls = CallList(module);
            floorPath->End();
            m.floor.first.push_back(Milliseconds(arrival));
            m.floor.second.push_back(Milliseconds(privateObjects));
            m.floor.total.push_back(Milliseconds(arrival + privateObjects));
        }
        if (toolPath)
            m.tool.push_back(Milliseconds(toolPath->Run()));
    }
    return m;
}

// Says whether the floor made the window's module calls; a difference is an unexpected event.
void CompareCalls(const Measurements& m)
{
    if (m.windowCalls == m.floorCalls) {
        std::printf("  module calls per run: %zu, the floor's sequence equals the window's (call journal)\n",
                    m.windowCalls.size());
        return;
    }
    ++unexpectedEvents;
    size_t at = 0;
    while (at < m.windowCalls.size() && at < m.floorCalls.size() && m.windowCalls[at] == m.floorCalls[at])
        ++at;
    std::printf("  MODULE CALLS DIFFER: window %zu calls, floor %zu; first difference at call %zu: "
                "window \"%s\", floor \"%s\"\n",
                m.windowCalls.size(), m.floorCalls.size(), at,
                at < m.windowCalls.size() ? m.windowCalls[at].c_str() : "(end)",
                at < m.floorCalls.size() ? m.floorCalls[at].c_str() : "(end)");
}

// The figures of the token with pairs of `kind`.
void BenchOneToken(const Options& options, const PairKind& kind)
{
    const bool window = options.only.empty() || options.only == "window";
    const bool floor = options.only.empty() || options.only == "floor";
    const bool tool = options.only.empty() || options.only == "tool";

    BenchSetup setup(kBenchPairs, kind);
    // Under callgrind started with --instr-atstart=no, the profile starts here, after the key generation.
    BENCH_START_INSTRUMENTATION();

    const ToolPath toolPath(TLXTEST_MODULE);
    if (tool)
        toolPath.Check();
    std::unique_ptr<WindowPath> windowPath;
    if (window)
        windowPath = std::make_unique<WindowPath>();
    FloorPath floorPath(setup.module.Functions(), setup.module.KxGetTokenInfo());
    const Measurements m = Measure(setup.module, windowPath.get(), floor ? &floorPath : nullptr,
                                   tool ? &toolPath : nullptr, options.runs);
    windowPath.reset();

    std::printf("\ncontent_bench: token with %zu certificates + %zu public + %zu private keys (%s, one CKA_ID "
                "per pair), SoftHSM %s\n",
                pairsOnToken, pairsOnToken, pairsOnToken, kind.name.c_str(), setup.store.Folder().c_str());
    std::printf("  module: %s\n", TLXTEST_MODULE);
    if (window && floor)
        CompareCalls(m);
    std::printf("\n");
    if (window) {
        PrintLine("window", m.window.total);
        PrintLine("  card arrival to filled tree", m.window.first);
        PrintLine("    reader and card handlers", m.window.firstHandlers);
        PrintLine("    event loop afterwards", m.window.firstDrawing);
        PrintLine("  Show Private Objects", m.window.second);
        PrintLine("    button handler", m.window.secondHandlers);
        PrintLine("    event loop afterwards", m.window.secondDrawing);
    }
    if (floor) {
        PrintLine("floor", m.floor.total);
        PrintLine("  card arrival part", m.floor.first);
        PrintLine("  private objects part", m.floor.second);
    }
    if (tool) {
        std::string command;
        for (const std::string& argument : toolPath.Arguments())
            command += (command.empty() ? "" : " ") + argument;
        PrintLine("pkcs11-tool", m.tool);
        std::printf("    (%s, output discarded)\n", command.c_str());
    }
    if (window && floor && tool) {
        const double w = Summarise(m.window.total).median;
        std::printf("\n");
        PrintRatio("window/floor", w / Summarise(m.floor.total).median, 1.15);
        PrintRatio("window/pkcs11-tool", w / Summarise(m.tool).median, 1.0);
    }
    std::fflush(stdout);
}

int Bench(const Options& options)
{
    // RSA first, the figures as they have always been taken; then the same token with EC pairs.
    for (const PairKind& kind : {RsaPairs(), EcPairs()})
        BenchOneToken(options, kind);
    return unexpectedEvents == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// The series: tokens of more and more objects.

struct SeriesPoint {
    size_t objects = 0;
    double window = 0, floor = 0;  // medians, ms
    // The window's own time, ms: the median of each run's window less the floor run beside it. The
    // module's calls vary from run to run by more than the window's own time at large sizes, and a
    // difference of two medians carries that noise; runs side by side share it.
    double own = 0;
};

double MedianOfDifferences(const std::vector<double>& window, const std::vector<double>& floor)
{
    std::vector<double> differences;
    for (size_t i = 0; i < window.size() && i < floor.size(); ++i)
        differences.push_back(window[i] - floor[i]);
    return Summarise(differences).median;
}

// The window's and the floor's full load against the objects on the token, as a small line chart.
void PlotSeries(const std::vector<SeriesPoint>& points, const std::string& path)
{
    const wxSize size(640, 400);
    const int left = 70, right = 20, top = 30, bottom = 50;
    wxBitmap chart(size, 24);
    {
        wxMemoryDC dc(chart);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        double most = 1;
        for (const SeriesPoint& point : points)
            most = std::max({most, point.window, point.floor});
        const double largest = double(points.back().objects);
        const auto at = [&](double objects, double ms) {
            return wxPoint(left + int((size.x - left - right) * objects / largest),
                           size.y - bottom - int((size.y - top - bottom) * ms / most));
        };
        dc.SetPen(*wxBLACK_PEN);
        dc.DrawLine(at(0, 0), at(largest, 0));
        dc.DrawLine(at(0, 0), at(0, most));
        dc.SetTextForeground(*wxBLACK);
        dc.DrawText("objects on the token", size.x / 2 - 60, size.y - 22);
        dc.DrawText(wxString::Format("%.0f ms", most), 5, top - 8);
        dc.DrawText("0", left - 15, size.y - bottom - 8);
        dc.DrawText("content load: window (blue) and bare module calls (grey)", left, 5);
        const auto line = [&](const wxColour& colour, double SeriesPoint::*figure) {
            dc.SetPen(wxPen(colour, 2));
            dc.SetBrush(wxBrush(colour));
            for (size_t i = 0; i < points.size(); ++i) {
                const wxPoint point = at(double(points[i].objects), points[i].*figure);
                if (i > 0)
                    dc.DrawLine(at(double(points[i - 1].objects), points[i - 1].*figure), point);
                dc.DrawCircle(point, 3);
            }
        };
        line(wxColour(0x30, 0x60, 0xC0), &SeriesPoint::window);
        line(wxColour(0x80, 0x80, 0x80), &SeriesPoint::floor);
        for (const SeriesPoint& point : points)
            dc.DrawText(wxString::Format("%zu", point.objects), at(double(point.objects), 0).x - 10, size.y - bottom + 5);
    }
    if (!chart.SaveFile(path, wxBITMAP_TYPE_PNG))
        throw std::runtime_error("cannot write the chart " + path);
}

int RunSeries(const Options& options)
{
    // Objects on the token: a third certificates, a third public and a third private keys.
    const size_t sizes[] = {32, 128, 512, 1000};
    std::vector<SeriesPoint> points;
    for (size_t objects : sizes) {
        BenchSetup setup((objects + 1) / 3);
        auto windowPath = std::make_unique<WindowPath>();
        FloorPath floorPath(setup.module.Functions(), setup.module.KxGetTokenInfo());
        const Measurements m = Measure(setup.module, windowPath.get(), &floorPath, nullptr, options.runs);
        windowPath.reset();
        CompareCalls(m);
        points.push_back({3 * pairsOnToken, Summarise(m.window.total).median, Summarise(m.floor.total).median,
                          MedianOfDifferences(m.window.total, m.floor.total)});
    }

    std::printf("\ncontent_bench series: the window's full load (card arrival, then \"Show Private Objects\") "
                "against the bare module calls, medians of %d runs (RSA-%d)\n\n",
                options.runs, kBits);
    std::printf("  %8s %12s %12s %13s %12s %16s\n", "objects", "window ms", "floor ms", "window/floor", "own ms",
                "own us/object");
    bool ratiosMet = true;
    for (const SeriesPoint& point : points) {
        const double ratio = point.window / point.floor;
        ratiosMet = ratiosMet && ratio <= 1.15;
        std::printf("  %8zu %12.1f %12.1f %13.3f %12.1f %16.1f\n", point.objects, point.window, point.floor, ratio,
                    point.own, 1000 * point.own / double(point.objects));
    }
    // Linear growth: the window's own time per object at the largest size no more than at the
    // second (the smallest is mostly the fixed cost of a load).
    const double perObjectSecond = points[1].own / double(points[1].objects);
    const double perObjectLast = points.back().own / double(points.back().objects);
    std::printf("\n");
    std::printf("  %-34s %s\n", "window/floor <= 1.15 at every size", ratiosMet ? "met" : "MISSED");
    std::printf("  %-34s %.1f us against %.1f us: %s\n", "own time per object, largest/128",
                1000 * perObjectLast, 1000 * perObjectSecond,
                perObjectLast <= perObjectSecond * 1.1 ? "grows no faster than linearly, met" : "MISSED");
    if (!options.plot.empty()) {
        PlotSeries(points, options.plot);
        std::printf("  chart: %s\n", options.plot.c_str());
    }
    std::fflush(stdout);
    return unexpectedEvents == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);

    // The program's own application object, started on the display as the window tests do.
    if (!StartProgramToolkit("content_bench", argv[0]))
        return 2;
    DialogGuard guard;
    guard.Register();

    int result = 1;
    try {
        result = options.series ? RunSeries(options) : Bench(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "content_bench: %s\n", error.what());
        result = 1;
    }
    if (unexpectedEvents)
        std::fprintf(stderr, "content_bench: %d unexpected event(s) (asserts, dialogs, call differences)\n",
                     unexpectedEvents);
    guard.Unregister();
    wxEntryCleanup();
    return result;
}
