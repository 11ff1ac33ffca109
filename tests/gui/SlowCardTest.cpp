// A slow card against the window: the module is called from one thread that is not the window's,
// one call at a time and in the same order as on a fast card, while the window repaints, its
// timers run and the progress box moves.
#include "ContentTest.h"
#include "Pump.h"
#include "SaveChecks.h"

#include "certificate_files.h"
#include "token/KeyrionManagerMain.h"
#include "ui/ImportCertDlg.h"
#include "ui/KeypairGenerationDlg.h"

#include <wx/gauge.h>
#include <wx/notebook.h>
#include <wx/progdlg.h>
#include <wx/textctrl.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tavro::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

unsigned long ThisThread()
{
    return static_cast<unsigned long>(::syscall(SYS_gettid));
}

// Above the time a call may take before the window starts dispatching its events meanwhile.
constexpr unsigned long kSlowCall = 8000;

// One operation as the user starts it, on a window that shows a token with one certificate and
// its key pair (the card not yet arrived for "card arrival").
struct Operation {
    const char* name;
    bool admin = false;
    std::function<void(class SlowCardTest&)> before;  // not journaled
    std::function<void(class SlowCardTest&)> run;
};

class SlowCardTest : public ContentTest {
public:
    // Opens a window on a token with a certificate and its key pair; the card arrives, unless the
    // operation is its arrival.
    void Prepare(const Operation& operation)
    {
        Open(TLXTEST_MODULE, operation.admin);
        Module().SetKeygenHw(true, 1024, 2048);
        NewCertificate holder;
        holder.commonName = "Holder";
        holder.label = "Holder";
        holder.id = {0x42};
        Content().AddCertificate(holder);
        if (std::string(operation.name) != "card arrival")
            InsertCard();
        if (operation.before)
            operation.before(*this);
        Module().ClearJournal();
    }

    // The journal of `operation` with every module call answered `microsPerCall` late.
    std::vector<TmCall> JournalAtPace(const Operation& operation, unsigned long microsPerCall)
    {
        Prepare(operation);
        Module().SetLatency(microsPerCall);
        operation.run(*this);
        Module().SetLatency(0);
        Dialogs().VerifyAllShown();
        std::vector<TmCall> journal = Module().Journal();
        overlapping = Module().MaxConcurrentCalls();
        CloseFrame();
        module.reset();
        install.reset();
        store.reset();
        return journal;
    }

    void ArriveAndWait()
    {
        PostCardArrival();
        ASSERT_TRUE(PumpUntil([&] { return Manager().contentLoaded; })) << "the content never showed";
    }

    void LogInWithThePrompt() { ShowPrivateObjects(); }

    void LogInWithThePad()
    {
        Module().SetProtectedPath(true);
        Module().PadPushPin(kUserPin);
        Click("ID_BUTTON5");
    }

    void GenerateKeyPair()
    {
        Dialogs().ExpectModalRun<KeypairGenerationDlg>("Keypair Generation", [&](KeypairGenerationDlg* shown) {
            Dialogs().ExpectMessage("Keypair Generated", "Tavro Information:", wxICON_INFORMATION);
            Press(shown, "ID_BUTTON2");
        });
        Click("ID_BUTTON1");
    }

    void ChangePin()
    {
        Type("ID_TEXTCTRL1", kUserPin);
        Type("ID_TEXTCTRL2", "2468");
        Type("ID_TEXTCTRL3", "2468");
        Dialogs().ExpectMessage("PIN Successfully Changed", "Tavro Manager", wxICON_INFORMATION);
        Click("ID_BUTTON7");
    }

    void ResetToken()
    {
        Type("ID_TEXTCTRL6", kSoPin);
        Type("ID_TEXTCTRL7", "Renamed");
        Dialogs().ExpectMessage("Are you sure?", "Tavro Manager - Warning", wxICON_WARNING, wxID_OK);
        Click("ID_BUTTON4");
    }

    void ImportPkcs12()
    {
        const Key key = RsaKeyOf(1024);
        const Certificate certificate = IssueCertificate(*key, {{"CN", "Imported"}});
        const fs::path file = store->Folder() / "imported.p12";
        WriteFileBytes(file, Pkcs12File({key.get(), certificate.get(), {}, "secret", std::string("Imported")}));
        Dialogs().ExpectModalRun<ImportCertDlg>("Import certificate", [&](ImportCertDlg* dialog) {
            Named<wxTextCtrl>(dialog, "ID_TEXTCTRL1")->SetValue(PathText(file));
            Press(dialog, "ID_BUTTON4");
        });
        Dialogs().ExpectTextEntry("Enter Password", "To ensure confidentiality, files are protected",
                                  wxString("secret"));
        Dialogs().ExpectMessage("Certificate correctly imported", "Message", wxICON_INFORMATION);
        Click("ID_BUTTON8");
    }

    unsigned long overlapping = 0;
};

// Each journal entry as "function rv".
std::vector<std::string> Conversation(const std::vector<TmCall>& journal)
{
    std::vector<std::string> lines;
    for (const TmCall& call : journal)
        lines.push_back(std::string(call.function) + " " + std::to_string(call.rv));
    return lines;
}

const Operation kOperations[] = {
    {"card arrival", false, {}, [](SlowCardTest& t) { t.ArriveAndWait(); }},
    {"show private objects", false, {}, [](SlowCardTest& t) { t.LogInWithThePrompt(); }},
    {"PIN pad login", false, {}, [](SlowCardTest& t) { t.LogInWithThePad(); }},
    {"key generation", false, [](SlowCardTest& t) { t.LogInWithThePrompt(); }, [](SlowCardTest& t) { t.GenerateKeyPair(); }},
    {"PIN change", false, {}, [](SlowCardTest& t) { t.ChangePin(); }},
    {"token reset", true, {}, [](SlowCardTest& t) { t.ResetToken(); }},
    {"PKCS#12 import", false, [](SlowCardTest& t) { t.LogInWithThePrompt(); }, [](SlowCardTest& t) { t.ImportPkcs12(); }},
};

TEST_F(SlowCardTest, SameCallsInTheSameOrderFromOneThreadThatIsNotTheWindows)
{
    for (const Operation& operation : kOperations) {
        SCOPED_TRACE(operation.name);
        const std::vector<TmCall> fast = JournalAtPace(operation, 0);
        const std::vector<TmCall> slow = JournalAtPace(operation, kSlowCall);
        ASSERT_FALSE(slow.empty());
        EXPECT_EQ(Conversation(slow), Conversation(fast));
        EXPECT_EQ(overlapping, 1u) << "calls overlapped";
        std::set<unsigned long> threads;
        for (const TmCall& call : slow)
            threads.insert(call.thread);
        EXPECT_EQ(threads.size(), 1u) << "calls from several threads";
        EXPECT_EQ(threads.count(ThisThread()), 0u) << "a call from the window's thread";
    }
}

// What the window did while a progress box was on show.
class WhileProgressShows {
public:
    explicit WhileProgressShows(wxWindow& page) : page(page)
    {
        page.Bind(wxEVT_PAINT, &WhileProgressShows::OnPaint, this);
        ticker.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTick(); });
        ticker.Start(10);
    }
    ~WhileProgressShows()
    {
        ticker.Stop();
        page.Unbind(wxEVT_PAINT, &WhileProgressShows::OnPaint, this);
    }

    int ticks = 0;
    int paints = 0;
    std::set<std::vector<unsigned char>> gaugePictures;

private:
    static wxGenericProgressDialog* ShownBox()
    {
        for (wxWindow* window : wxTopLevelWindows) {
            if (auto* box = dynamic_cast<wxGenericProgressDialog*>(window); box && box->IsShown())
                return box;
        }
        return nullptr;
    }

    static wxGauge* GaugeOf(wxWindow& box)
    {
        for (wxWindow* child : box.GetChildren()) {
            if (auto* gauge = dynamic_cast<wxGauge*>(child))
                return gauge;
        }
        return nullptr;
    }

    // The gauge as the display shows it.
    std::vector<unsigned char> Picture(wxGauge& gauge)
    {
        const wxRect area = gauge.GetScreenRect();
        struct Free {
            void operator()(XImage* image) const { XDestroyImage(image); }
        };
        const std::unique_ptr<XImage, Free> image(XGetImage(display.get(), DefaultRootWindow(display.get()), area.x,
                                                            area.y, unsigned(area.width), unsigned(area.height),
                                                            AllPlanes, ZPixmap));
        if (!image)
            return {};
        return std::vector<unsigned char>(image->data, image->data + image->bytes_per_line * image->height);
    }

    void OnTick()
    {
        wxGenericProgressDialog* box = ShownBox();
        if (!box)
            return;
        ++ticks;
        page.Refresh();
        if (wxGauge* gauge = GaugeOf(*box))
            gaugePictures.insert(Picture(*gauge));
    }

    void OnPaint(wxPaintEvent& event)
    {
        if (ShownBox())
            ++paints;
        event.Skip();
    }

    wxWindow& page;
    wxTimer ticker;
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display{XOpenDisplay(nullptr), &XCloseDisplay};
};

TEST_F(SlowCardTest, WindowRepaintsAndTheProgressBoxMovesWhileTheCardGenerates)
{
    const Operation generation = kOperations[3];
    Prepare(generation);
    Module().SetFunctionDelay("C_GenerateKeyPair", 1500000);
    auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
    WhileProgressShows watch(*notebook->GetCurrentPage());
    GenerateKeyPair();
    Dialogs().VerifyAllShown();

    // 1.5 s at a 10 ms tick: far more than the handful a window standing still would give.
    EXPECT_GE(watch.ticks, 50);
    EXPECT_GE(watch.paints, 10);
    EXPECT_GE(watch.gaugePictures.size(), 3u) << "the progress box stood still";
    ASSERT_EQ(Calls("C_GenerateKeyPair").size(), 1u);
    EXPECT_EQ(Calls("C_GenerateKeyPair")[0].rv, CKR_OK);
}

TEST_F(SlowCardTest, HungCallLeavesTheWindowRepaintingUntilItReturns)
{
    const Operation generation = kOperations[3];
    Prepare(generation);
    Module().SetHang("C_GenerateKeyPair");
    auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
    WhileProgressShows watch(*notebook->GetCurrentPage());
    // Let go once the window has shown it stays alive meanwhile; a window standing still is let go
    // from another thread after long enough to fail.
    wxTimer release;
    release.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (watch.paints >= 10)
            Module().ReleaseHang();
    });
    release.Start(50);
    std::jthread lastResort([&](std::stop_token stop) {
        for (int waited = 0; waited < 100 && !stop.stop_requested(); ++waited)
            std::this_thread::sleep_for(100ms);
        Module().ReleaseHang();
    });
    GenerateKeyPair();
    release.Stop();
    lastResort.request_stop();
    Dialogs().VerifyAllShown();
    EXPECT_GE(watch.paints, 10);
    EXPECT_EQ(Calls("C_GenerateKeyPair").size(), 1u);
}

// A point of `window` on the screen where no child window lies.
std::optional<wxPoint> BarePoint(wxWindow& window)
{
    const wxRect area = window.GetScreenRect();
    for (int y = area.GetBottom() - 5; y > area.GetTop(); y -= 10) {
        for (int x = area.GetLeft() + 5; x < area.GetRight(); x += 10) {
            if (wxFindWindowAtPoint(wxPoint(x, y)) == &window)
                return wxPoint(x, y);
        }
    }
    return std::nullopt;
}

// A click of the first button at `point`, sent to the display as a user's would be. The toolkit's
// own simulator is not used: it lets the window handle what it sent before it returns.
void ClickOnTheDisplay(const wxPoint& point)
{
    using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
    using FakeButton = int (*)(Display*, unsigned int, int, unsigned long);
    // The toolkit is built with XTest: its functions are among those the program has loaded.
    const auto motion = reinterpret_cast<FakeMotion>(dlsym(RTLD_DEFAULT, "XTestFakeMotionEvent"));
    const auto button = reinterpret_cast<FakeButton>(dlsym(RTLD_DEFAULT, "XTestFakeButtonEvent"));
    ASSERT_TRUE(motion && button) << "no XTest in the toolkit";
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    ASSERT_TRUE(display);
    motion(display.get(), -1, point.x, point.y, 0);
    button(display.get(), 1, True, 0);
    button(display.get(), 1, False, 0);
    XSync(display.get(), False);
}

// Runs `work` from inside a running event loop, as the program's handlers run.
void FromTheEventLoop(const std::function<void()>& work)
{
    wxGUIEventLoop loop;
    wxTimer start;
    start.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        work();
        loop.Exit();
    });
    start.StartOnce(1);
    loop.Run();
}

// A real click that comes while the window waits for the card is handled once the call has ended,
// also when something the window ran meanwhile asked the card too (and waited behind the call).
TEST_F(SlowCardTest, RealClickDuringANestedWaitWaitsForTheCall)
{
    Prepare(kOperations[2]);
    Module().SetPadWait(1500);
    wxWindow* page = Control<wxNotebook>("ID_NOTEBOOK1")->GetCurrentPage();
    const std::optional<wxPoint> bare = BarePoint(*page);
    ASSERT_TRUE(bare) << "no bare point on the page";
    // Whether the login's call had returned when the click was handled.
    std::optional<bool> loggedInAtTheClick;
    page->Bind(wxEVT_LEFT_DOWN, [&](wxMouseEvent&) { loggedInAtTheClick = Manager().loggedIn; });
    wxTimer nested;
    nested.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ClickOnTheDisplay(*bare);
        CK_TOKEN_INFO info = {};
        Manager().p11.C_GetTokenInfo(Manager().slotList.at(size_t(Manager().currentSlot)), &info);
    });
    nested.StartOnce(300);
    FromTheEventLoop([&] { LogInWithThePad(); });
    EXPECT_TRUE(Manager().loggedIn);
    ASSERT_TRUE(PumpUntil([&] { return loggedInAtTheClick.has_value(); })) << "the click was lost";
    EXPECT_TRUE(*loggedInAtTheClick) << "the click was handled while the card worked";
}

TEST_F(SlowCardTest, CardEventsDuringALongCallWaitForTheOperationAndNoneIsLost)
{
    const Operation generation = kOperations[3];
    Prepare(generation);
    Module().SetFunctionDelay("C_GenerateKeyPair", 1000000);
    // The card leaves and comes back while the card generates.
    bool duringTheCall = false;
    wxTimer swap;
    swap.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        duringTheCall = Calls("C_GenerateKeyPair").empty();
        PostCardRemoval();
        PostCardArrival();
    });
    swap.StartOnce(300);
    GenerateKeyPair();
    Dialogs().VerifyAllShown();
    EXPECT_TRUE(duringTheCall);
    ASSERT_TRUE(PumpUntil([&] { return frame->DeferredEventCount() == 0 && Manager().contentLoaded; }));

    // The generation ended first; the events then ended its session and made a new one.
    const std::vector<std::string> calls = CallSequence();
    const auto generated = std::find(calls.begin(), calls.end(), "C_GenerateKeyPair");
    const auto finalised = std::find(calls.begin(), calls.end(), "C_Finalize");
    ASSERT_NE(generated, calls.end());
    ASSERT_NE(finalised, calls.end());
    EXPECT_LT(generated, finalised);
    EXPECT_NE(std::find(finalised, calls.end(), "C_OpenSession"), calls.end());
    EXPECT_TRUE(Manager().cardPresent);
}

} // namespace
