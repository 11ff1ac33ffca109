#include "WindowSoak.h"

#include "DialogExpectations.h"
#include "InstallDir.h"
#include "Pump.h"
#include "TestPaths.h"

#include "PcscLab.h"
#include "VirtualCard.h"
#include "soft_hsm_store.h"
#include "test_module.h"
#include "token_content.h"

#include "monitor/CSCNotifier.h"
#include "monitor/ReaderEvents.h"
#include "token/KeyrionManagerMain.h"
#include "ui/ContentPage.h"
#include "ui/MainFrame.h"
#include "ui/ObjectTree.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/notebook.h>
#include <wx/stattext.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace {

using pcsclab::PcscLab;
using EventCounts = std::array<int, kSoakEvents>;

constexpr const char* kLabel = "Tavro Soak";
constexpr const char* kSoPin = "12345678";
constexpr const char* kUserPin = "1234";
constexpr int kCardReader = 0;
constexpr int kSecondReader = 1;
// Far beyond what any step takes, also in the sanitizer build.
constexpr std::chrono::seconds kStepLimit{20};
// The notifier reports a hot-plug reader's change within milliseconds: a late or doubled event
// comes within this.
constexpr std::chrono::milliseconds kSettle{1000};

size_t FolderEntries(const char* folder)
{
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++entries;
    }
    return entries;
}

// The names of the threads, sorted.
std::vector<std::string> ThreadNames()
{
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// GLib's pooled workers ("pool-<program>"): GLib starts one when a task needs it and ends it after
// it has idled for 15 s, whatever the program does.
bool GlibPoolWorker(const std::string& threadName)
{
    return threadName.rfind("pool-", 0) == 0;
}

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// The token: certificates with their key pairs, one identifier each.
void FillToken(const tavro::test::TestModule& module, const std::string& serial)
{
    const auto slot = tavro::test::TokenContent::FindSlot(module.Functions(), serial);
    if (!slot)
        throw std::runtime_error("the soak's token is in no slot");
    const tavro::test::TokenContent content(module.Functions(), *slot, kUserPin);
    for (int i = 0; i < WindowSoak::kCertificates; ++i) {
        tavro::test::NewCertificate wanted;
        wanted.commonName = wanted.label = "Soak Holder " + std::to_string(i + 1);
        wanted.id = tavro::test::Bytes{0x53, static_cast<std::uint8_t>(i)};
        content.AddCertificate(wanted);
    }
}

// Counts the reader and card events that reach the window's handlers, each once: an event the
// window keeps while an operation runs comes through its handlers again afterwards, marked by then.
// Bound after the window's own handlers, the counters run before them.
void CountEvents(MainFrame& frame, const std::shared_ptr<EventCounts>& seen)
{
    const wxEventTypeTag<wxCommandEvent>* const types[kSoakEvents] = {&EVT_CARD_INSERTED, &EVT_CARD_REMOVED,
                                                                     &EVT_READER_ADDED, &EVT_READER_REMOVED};
    for (int kind = 0; kind < kSoakEvents; ++kind) {
        frame.Bind(*types[kind], [seen, kind](wxCommandEvent& event) {
            if (event.GetClientData() != seen.get()) {
                ++(*seen)[size_t(kind)];
                event.SetClientData(seen.get());
            }
            event.Skip();
        });
    }
}

// Exactly `count` of `cycles` cycles are chosen, spread evenly; the first cycle is always one.
bool Chosen(int cycle, int count, int cycles)
{
    return cycle * count % cycles < count;
}

template <typename T>
T* Named(MainFrame& frame, const char* name)
{
    T* control = dynamic_cast<T*>(wxWindow::FindWindowByName(name, &frame));
    if (!control)
        throw std::runtime_error(std::string("the window has no control ") + name);
    return control;
}

} // namespace

ProcessUse MeasureProcessUse()
{
    ProcessUse use{ResidentKiB(), FolderEntries("/proc/self/fd"), 0, {}};
    for (const std::string& name : ThreadNames()) {
        use.threads += GlibPoolWorker(name) ? 0 : 1;
        use.threadNames += (use.threadNames.empty() ? "" : ", ") + name;
    }
    return use;
}

const char* SoakEventName(SoakEvent event)
{
    static const char* const names[kSoakEvents] = {"card inserted", "card removed", "reader added", "reader removed"};
    return names[event];
}

std::string WindowSoak::CardReader()
{
    return PcscLab::HotplugReaderName(kCardReader);
}

struct WindowSoak::Parts {
    Parts()
    {
        const std::string serial = store.InitToken(kLabel, kSoPin, kUserPin);
        lab.PlugReader(kCardReader);
        module.Reset();
        FillToken(module, serial);
        module.SetSlotMode(TM_SLOTS_PCSC);
        module.SetCardTokens({kLabel});
    }

    tavro::test::SoftHsmStore store;
    PcscLab lab{{.vpcdReaders = false, .hotplug = true}};
    InstallDir install{TLXTEST_MODULE};
    tavro::test::TestModule module{TLXTEST_MODULE};

    MainFrame* frame = nullptr;
    wxStaticText* labelValue = nullptr;
    wxChoice* readers = nullptr;
    wxButton* showPrivate = nullptr;
    std::shared_ptr<EventCounts> seen = std::make_shared<EventCounts>();
    EventCounts made{};
    std::string stoppedBy;

    // ---- What the window shows.

    bool ShowsToken() const { return labelValue->GetLabelText().StartsWith(kLabel); }

    // `keys` when every certificate stands at the top of the content tree with that many keys
    // below it (1 without a login, 2 with), 0 otherwise.
    size_t TreeShape() const
    {
        const ObjectTree& tree = *frame->Content().Tree();
        const std::vector<wxDataViewItem> top = tree.Children(wxDataViewItem());
        if (top.size() != size_t(kCertificates))
            return 0;
        const size_t keys = tree.Children(top.front()).size();
        for (const wxDataViewItem& item : top) {
            if (tree.Children(item).size() != keys)
                return 0;
        }
        return keys;
    }

    // The card's arrival has run its course: the token with its public objects, or, logged in,
    // with its private keys too.
    bool ShowsContent(bool loggedIn) const
    {
        const KeyrionManagerMain& manager = *frame->Manager();
        return ShowsToken() && manager.contentLoaded && manager.loggedIn == loggedIn &&
               TreeShape() == (loggedIn ? 2u : 1u);
    }

    bool ShowsNoToken() const
    {
        return labelValue->GetLabelText() == "--" && frame->Content().Tree()->AllItems().empty() &&
               !frame->Manager()->connected;
    }

    bool Lists(int hotplugReader) const
    {
        return readers->FindString(PcscLab::HotplugReaderName(hotplugReader), true) != wxNOT_FOUND;
    }

    std::string Describe() const
    {
        std::string text = "the window shows \"" + labelValue->GetLabelText().utf8_string() + "\" with " +
                           std::to_string(frame->Content().Tree()->AllItems().size()) + " tree items, readers:";
        for (unsigned i = 0; i < readers->GetCount(); ++i)
            text += " [" + readers->GetString(i).utf8_string() + "]";
        text += "; events seen/made:";
        for (int kind = 0; kind < kSoakEvents; ++kind) {
            text += std::string(kind ? "," : "") + " " + SoakEventName(SoakEvent(kind)) + " " +
                    std::to_string((*seen)[size_t(kind)]) + "/" + std::to_string(made[size_t(kind)]);
        }
        return text;
    }

    // ---- The steps: each waits until the window has seen what it made and shows the outcome.

    bool Doubled() const
    {
        for (size_t kind = 0; kind < kSoakEvents; ++kind) {
            if ((*seen)[kind] > made[kind])
                return true;
        }
        return false;
    }

    // Waits until the window has seen every event made, each once, and shows `outcome`.
    bool Settle(const std::string& step, const std::function<bool()>& outcome)
    {
        PumpUntil([&] { return Doubled() || (*seen == made && outcome()); }, kStepLimit);
        if (*seen == made && outcome())
            return true;
        stoppedBy = step + (Doubled() ? ": an event came twice; " : ": never shown; ") + Describe();
        return false;
    }

    // `act` makes one event of `event`.
    bool Step(const std::string& step, SoakEvent event, const std::function<void()>& act,
              const std::function<bool()>& outcome)
    {
        act();
        ++made[event];
        return Settle(step, outcome);
    }

    bool Insert(const std::string& cycle)
    {
        return Step(cycle + ", card inserted", CardInserted,
                    [&] { lab.SetHotplugCard(kCardReader, true, pcsclab::VirtualCard::TokenAtr(0)); },
                    [&] { return ShowsContent(false); });
    }

    bool Remove(const std::string& cycle)
    {
        return Step(cycle + ", card removed", CardRemoved, [&] { lab.SetHotplugCard(kCardReader, false); },
                    [&] { return ShowsNoToken(); });
    }

    // "Show Private Objects", the user PIN typed into the window's prompt.
    bool ShowPrivateObjects(const std::string& cycle)
    {
        DialogExpectations::Instance().ExpectTyping("Tavro Manager", "Please enter your user PIN:", kUserPin);
        wxCommandEvent click(wxEVT_BUTTON, showPrivate->GetId());
        click.SetEventObject(showPrivate);
        showPrivate->ProcessWindowEvent(click);
        return Settle(cycle + ", Show Private Objects",
                      [&] { return DialogExpectations::Instance().AllShown() && ShowsContent(true); });
    }

    // The second reader comes and goes; whatever the window showed before, it shows again (a
    // reader gone means a new connection to the card, without the login).
    bool HotPlug(const std::string& cycle, bool withCard)
    {
        const auto settled = [this, withCard] {
            return withCard ? ShowsToken() && TreeShape() != 0 : ShowsNoToken();
        };
        return Step(cycle + ", second reader plugged", ReaderAdded, [&] { lab.PlugReader(kSecondReader); },
                    [&] { return Lists(kSecondReader) && settled(); }) &&
               Step(cycle + ", second reader unplugged", ReaderRemoved, [&] { lab.UnplugReader(kSecondReader); },
                    [&] { return !Lists(kSecondReader) && Lists(kCardReader) && settled(); });
    }

    bool Cycle(const SoakPlan& plan, int cycle, SoakResult& result)
    {
        const std::string name = "cycle " + std::to_string(cycle + 1);
        const bool load = Chosen(cycle, plan.contentLoads, plan.cycles);
        const bool hotplug = Chosen(cycle, plan.hotplugs, plan.cycles);
        const bool withCard = result.hotplugs % 2 == 0;
        if (!Insert(name))
            return false;
        if (load) {
            if (!ShowPrivateObjects(name))
                return false;
            ++result.contentLoads;
        }
        if (hotplug && withCard) {
            if (!HotPlug(name, true))
                return false;
            ++result.hotplugs;
        }
        if (!Remove(name))
            return false;
        if (hotplug && !withCard) {
            if (!HotPlug(name, false))
                return false;
            ++result.hotplugs;
        }
        return true;
    }
};

WindowSoak::WindowSoak() : parts(std::make_unique<Parts>()) {}

WindowSoak::~WindowSoak() = default;

bool WindowSoak::Watch(MainFrame& frame)
{
    Parts& p = *parts;
    p.frame = &frame;
    p.labelValue = Named<wxStaticText>(frame, "ID_STATICTEXT23");
    p.readers = Named<wxChoice>(frame, "ID_CHOICE1");
    p.showPrivate = Named<wxButton>(frame, "ID_BUTTON5");
    // The holder looks at the Content page, where "Show Private Objects" is: the tree is drawn.
    auto* notebook = Named<wxNotebook>(frame, "ID_NOTEBOOK1");
    for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
        if (notebook->GetPageText(i) == "Content")
            notebook->SetSelection(i);
    }
    CountEvents(frame, p.seen);
    // As start-up does: the notifier starts after the window is shown. Its first pass finds the
    // card's reader.
    auto* notifier = new CSCNotifier(&frame);
    frame.SetNotifier(notifier);
    ++p.made[ReaderAdded];
    return notifier->Start() &&
           p.Settle("the start", [&p] { return p.Lists(kCardReader) && p.ShowsNoToken(); });
}

SoakResult WindowSoak::Run(const SoakPlan& plan, const std::function<void(int)>& afterCycle)
{
    Parts& p = *parts;
    SoakResult result;
    result.idle = MeasureProcessUse();
    while (result.cycles < plan.cycles && p.Cycle(plan, result.cycles, result)) {
        // The test module's call journal is not the window's memory: it is kept from growing.
        p.module.ClearJournal();
        ++result.cycles;
        if (result.cycles == 1)
            result.start = MeasureProcessUse();
        if (result.cycles == kEarlyCycles)
            result.early = MeasureProcessUse();
        if (afterCycle)
            afterCycle(result.cycles);
    }
    PumpFor(kSettle);
    result.made = p.made;
    result.seen = *p.seen;
    result.held = p.frame->DeferredEventCount();
    result.stoppedBy = p.stoppedBy;
    result.end = MeasureProcessUse();
    return result;
}
