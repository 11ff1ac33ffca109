// How many calls into the token module the holder waits for, counted in the test token module's
// journal while the real window does what a new user does, on a token of 16 and one of 333
// certificates, each with its RSA key pair (48 and 999 objects):
//   card arrival          the reader and card events until the tree shows the token;
//   Show Private Objects  the PIN from the pad until the tree shows the private keys;
//   key generation        "Create keypair", Generate, the box, the tree with the new pair;
//   PKCS#12 import        a file with its password until the box and the tree with its objects;
//   deletion              a certificate with its keys, confirmed;
//   rename                a certificate's label edited in the tree.
// Each count stands beside its floor: the calls that are not attribute reads or searches, as the
// window makes them (connection, token information, login, the operation itself), one search of
// each class where the tables must be searched, and one attribute read for every object the
// scenario must read (arrival: certificates and public keys; login: private keys; generation: the
// pair; import: the file's three objects; deletion and rename: none). Beside them: the time on a
// card that answers in 20 ms a call, and the figures of read_calls_baseline.txt (measured before
// the reads were shaped this way). The calls per object of arrival and login together leave out
// the connection's own calls (initialisation, slots, session, mechanisms), which do not grow with
// the token. Run under a display (xvfb-run).
#include "BenchToken.h"
#include "DialogExpectations.h"
#include "Figures.h"
#include "InstallDir.h"
#include "NotifierPosts.h"
#include "Pump.h"
#include "TestPaths.h"
#include "WindowBench.h"
#include "certificate_files.h"
#include "soft_hsm_store.h"
#include "test_module.h"
#include "token_content.h"

#include "token/KeyrionManagerMain.h"
#include "ui/MainFrame.h"
#include "ui/ObjectTree.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kLabel = "Tavro Calls";
constexpr const char* kSoPin = "12345678";
constexpr const char* kUserPin = "1234";
constexpr const char* kP12Password = "secret";
constexpr const char* kReader = "Virtual PCD 00 00";
constexpr double kCallMs = 20;
constexpr double kFloorGoal = 1.1;
const wxString kInformation = "Tavro Information:";

enum Scenario { Arrival, Login, Generation, Import, Deletion, Rename, kScenarios };
struct ScenarioName {
    const char* key;
    const char* title;
    // The tables are searched again, and so many objects read, per certificate of the token and
    // over all.
    bool searches;
    size_t objectsPerPair;
    size_t objects;
};
constexpr ScenarioName kNames[kScenarios] = {
    {"card-arrival", "card arrival", true, 2, 0},
    {"show-private-objects", "Show Private Objects", true, 1, 0},
    {"key-generation", "key generation", true, 0, 2},
    {"pkcs12-import", "PKCS#12 import", true, 0, 3},
    {"deletion", "deletion", false, 0, 0},
    {"rename", "rename", false, 0, 0},
};

struct Tally {
    size_t calls = 0, reads = 0, floor = 0, connection = 0;
};

bool IsSearchCall(const std::string& function)
{
    return function == "C_FindObjectsInit" || function == "C_FindObjects" || function == "C_FindObjectsFinal";
}

bool IsConnectionCall(const std::string& function)
{
    static const std::set<std::string> connection = {"C_GetFunctionList", "C_Initialize",     "C_Finalize",
                                                     "C_GetInfo",         "C_GetSlotList",    "C_GetSlotInfo",
                                                     "C_OpenSession",     "C_CloseSession",   "C_GetMechanismList",
                                                     "C_GetMechanismInfo"};
    return connection.count(function) != 0;
}

// The journal's calls against the scenario's floor: every call but reads and searches as made, the
// first search of each class (searched at all), and one read per object the scenario must read.
Tally Count(const std::vector<TmCall>& calls, const ScenarioName& scenario, size_t pairs)
{
    Tally tally;
    std::set<CK_OBJECT_CLASS> searched;
    bool inFirstSearch = false;
    for (const TmCall& call : calls) {
        const std::string function = call.function;
        ++tally.calls;
        if (IsConnectionCall(function))
            ++tally.connection;
        if (function == "C_GetAttributeValue") {
            ++tally.reads;
        } else if (function == "C_FindObjectsInit") {
            CK_OBJECT_CLASS objectClass = CK_UNAVAILABLE_INFORMATION;
            if (call.attrCount >= 1 && call.attrs[0].type == CKA_CLASS)
                std::memcpy(&objectClass, call.attrs[0].value, sizeof objectClass);
            inFirstSearch = scenario.searches && searched.insert(objectClass).second;
            tally.floor += inFirstSearch ? 1 : 0;
        } else if (IsSearchCall(function)) {
            tally.floor += inFirstSearch ? 1 : 0;
        } else {
            ++tally.floor;
        }
    }
    tally.floor += scenario.objectsPerPair * pairs + scenario.objects;
    return tally;
}

void PumpUntilOrThrow(const std::function<bool()>& done, const char* failure)
{
    if (!PumpUntil(done, std::chrono::seconds(120)))
        throw std::runtime_error(failure);
}

DialogExpectations& Dialogs()
{
    return DialogExpectations::Instance();
}

// The six scenarios in one window on one token; the calls of each as the journal has them.
std::vector<Tally> RunScenarios(const tavro::test::TestModule& module, size_t pairs, const fs::path& pkcs12)
{
    MainFrame* frame = new MainFrame("Tavro Manager", wxSize(835, 470), false);
    frame->Show();
    PumpPending();
    auto* tree = Named<ObjectTree>(frame, "ID_TREECTRL1");
    auto* notebook = Named<wxNotebook>(frame, "ID_NOTEBOOK1");
    for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
        if (notebook->GetPageText(i) == "Content")
            notebook->SetSelection(i);
    }
    PumpUntil([&] { return tree->IsShownOnScreen(); });
    PumpPending();
    const auto topItems = [&] { return tree->Children(wxDataViewItem()).size(); };
    const auto keysUnderEachCertificate = [&](size_t keys) {
        for (const wxDataViewItem& item : tree->Children(wxDataViewItem())) {
            if (tree->Children(item).size() != keys)
                return false;
        }
        return true;
    };
    const auto findItem = [&](const wxString& text) {
        for (const wxDataViewItem& item : tree->AllItems()) {
            if (tree->GetItemText(item).StartsWith(text))
                return item;
        }
        throw std::runtime_error("no item " + text.utf8_string());
    };

    std::vector<Tally> tallies;
    const auto measure = [&](Scenario scenario, const std::function<void()>& run) {
        module.ClearJournal();
        run();
        Dialogs().VerifyAllShown();
        tallies.push_back(Count(module.Journal(), kNames[scenario], pairs));
    };

    measure(Arrival, [&] {
        PostReaderAdded(*frame->GetEventHandler(), kReader, true);
        PumpUntilOrThrow(
            [&] {
                return Named<wxStaticText>(frame, "ID_STATICTEXT23")->GetLabelText().StartsWith(kLabel) &&
                       topItems() == pairs && keysUnderEachCertificate(1);
            },
            "the tree never showed the token");
    });
    measure(Login, [&] {
        module.PadPushPin(kUserPin);
        Press(frame, "ID_BUTTON5");
        PumpUntilOrThrow([&] { return topItems() == pairs && keysUnderEachCertificate(2); },
                         "the tree never showed the private keys");
    });
    measure(Generation, [&] {
        Dialogs().ExpectModalRun<wxDialog>("Keypair Generation", [](wxDialog* dialog) { Press(dialog, "ID_BUTTON2"); });
        Dialogs().ExpectMessage("Keypair Generated", kInformation, wxICON_INFORMATION);
        Press(frame, "ID_BUTTON1");
        PumpUntilOrThrow([&] { return topItems() == pairs + 1; }, "the new key pair never showed");
    });
    measure(Import, [&] {
        ExpectPkcs12Import(wxString::FromUTF8(pkcs12.string()), kP12Password);
        Press(frame, "ID_BUTTON8");
        PumpUntilOrThrow([&] { return topItems() == pairs + 2; }, "the imported certificate never showed");
    });
    measure(Deletion, [&] {
        tree->SelectItem(findItem("Holder 01"));
        PumpPending();
        Dialogs().ExpectMessage("The certificate \"Holder 01\" will be deleted.\nDo you want to delete the associated "
                                "keypair?",
                                "Tavro Manager", wxICON_QUESTION, wxID_YES);
        Press(frame, "ID_BUTTON6");
        PumpUntilOrThrow([&] { return topItems() == pairs + 1; }, "the deleted certificate stayed");
    });
    measure(Rename, [&] {
        // The edit ends with the new label typed, as the tree's editor ends it.
        const wxDataViewItem renamed = findItem("Holder 02");
        tree->SelectItem(renamed);
        wxDataViewEvent done(wxEVT_DATAVIEW_ITEM_EDITING_DONE, tree, tree->GetColumn(0), renamed);
        wxVariant typed;
        typed << wxDataViewIconText("Renamed Holder");
        done.SetValue(typed);
        tree->ProcessWindowEvent(done);
        PumpUntilOrThrow(
            [&] {
                for (const wxDataViewItem& item : tree->AllItems()) {
                    if (tree->GetItemText(item).StartsWith("Renamed Holder"))
                        return true;
                }
                return false;
            },
            "the new label never showed");
    });

    PostCardRemoved(*frame->GetEventHandler(), kReader);
    PumpPending();
    frame->Destroy();
    PumpPending();
    return tallies;
}

// ---------------------------------------------------------------------------------------------
// The baseline and the printout.

using Baseline = std::map<std::string, size_t>;  // "small card-arrival" -> calls

Baseline ReadBaseline(const char* path)
{
    Baseline baseline;
    for (std::istringstream& fields : BaselineLines(path)) {
        std::string token, scenario;
        size_t calls = 0;
        if (fields >> token >> scenario >> calls)
            baseline[token + " " + scenario] = calls;
    }
    return baseline;
}

std::string Optional(const char* format, bool known, double value)
{
    if (!known)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Prints one token's figures; true when its goals are met.
bool PrintToken(const char* name, size_t pairs, const std::vector<Tally>& tallies, const Baseline& baseline,
                double perObjectGoal)
{
    std::printf("\n  %s token: %zu certificates + %zu RSA key pairs (%zu objects)\n", name, pairs, pairs, 3 * pairs);
    std::printf("  %-22s | %8s %8s | %7s %7s %6s %-4s | %9s %9s\n", "scenario", "today", "calls", "reads", "floor",
                "ratio", "goal", "today s", "20 ms: s");
    bool met = true;
    for (int s = 0; s < kScenarios; ++s) {
        const Tally& t = tallies[size_t(s)];
        const auto known = baseline.find(std::string(name) + " " + kNames[s].key);
        const bool hasBaseline = known != baseline.end();
        const double ratio = t.floor ? double(t.calls) / double(t.floor) : 0;
        const bool pass = ratio <= kFloorGoal;
        met = met && pass;
        std::printf("  %-22s | %8s %8zu | %7zu %7zu %6.3f %-4s | %9s %9.2f\n", kNames[s].title,
                    Optional("%.0f", hasBaseline, hasBaseline ? double(known->second) : 0).c_str(), t.calls, t.reads,
                    t.floor, ratio, pass ? "PASS" : "over",
                    Optional("%.2f", hasBaseline, hasBaseline ? double(known->second) * kCallMs / 1000 : 0).c_str(),
                    double(t.calls) * kCallMs / 1000);
    }
    const size_t together = tallies[Arrival].calls + tallies[Login].calls;
    const size_t content = together - tallies[Arrival].connection - tallies[Login].connection;
    const double perObject = double(content) / double(3 * pairs);
    const bool perObjectMet = perObject <= perObjectGoal;
    const auto arrivalToday = baseline.find(std::string(name) + " content-per-object");
    std::printf("  arrival and login together: %zu calls, %zu without the connection's own: %.2f per object "
                "(today %s; goal <= %.1f) %s\n",
                together, content, perObject,
                Optional("%.2f", arrivalToday != baseline.end(),
                         arrivalToday == baseline.end() ? 0 : double(arrivalToday->second) / 100)
                    .c_str(),
                perObjectGoal, perObjectMet ? "PASS" : "over");
    return met && perObjectMet;
}

// The lines of read_calls_baseline.txt for one token's figures.
void PrintBaselineLines(const char* name, size_t pairs, const std::vector<Tally>& tallies)
{
    for (int s = 0; s < kScenarios; ++s)
        std::printf("  %s %s %zu\n", name, kNames[s].key, tallies[size_t(s)].calls);
    const size_t content = tallies[Arrival].calls + tallies[Login].calls - tallies[Arrival].connection -
                           tallies[Login].connection;
    std::printf("  %s content-per-object %zu\n", name, size_t(100.0 * double(content) / double(3 * pairs) + 0.5));
}

struct TokenRun {
    const char* name;
    size_t pairs;
    double perObjectGoal;
};

bool Bench()
{
    const TokenRun runs[] = {{"small", 16, 1.6}, {"large", 333, 1.2}};
    const Baseline baseline = ReadBaseline(READ_CALLS_BASELINE);
    InstallDir install(TLXTEST_MODULE);
    bool met = true;
    std::vector<std::pair<const TokenRun*, std::vector<Tally>>> results;
    for (const TokenRun& run : runs) {
        // A store of its own in a temporary folder, gone with the run.
        tavro::test::SoftHsmStore store;
        const std::string serial = store.InitToken(kLabel, kSoPin, kUserPin);
        tavro::test::TestModule module(TLXTEST_MODULE);
        module.Reset();
        std::printf("read_calls_bench: filling the %s token (%zu certificates with RSA-%d key pairs)...\n", run.name,
                    run.pairs, kBenchBits);
        std::fflush(stdout);
        FillBenchToken(module, serial, kUserPin, run.pairs);
        const fs::path pkcs12 = WriteBenchPkcs12(store.Folder(), kP12Password);
        // The PIN comes from the pad (no prompt); the card generates RSA keys of 1024 and 2048 bits.
        module.SetProtectedPath(true);
        module.SetKeygenHw(true, 1024, 2048);
        results.emplace_back(&run, RunScenarios(module, run.pairs, pkcs12));
    }
    std::printf("\nread_calls_bench: module calls per scenario (the test module's journal), beside today's "
                "(%s) and the floor\n",
                READ_CALLS_BASELINE);
    for (const auto& [run, tallies] : results)
        met = PrintToken(run->name, run->pairs, tallies, baseline, run->perObjectGoal) && met;
    std::printf("\n  goals: every scenario <= %.1f x its floor; arrival and login <= 1.6 calls per object (small), "
                "<= 1.2 (large): %s\n",
                kFloorGoal, met ? "all met" : "NOT all met");
    std::printf("\n  these figures as baseline lines:\n");
    for (const auto& [run, tallies] : results)
        PrintBaselineLines(run->name, run->pairs, tallies);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int, char** argv)
{
    return RunWindowBench("read_calls_bench", argv[0], [] { return Bench(); });
}
