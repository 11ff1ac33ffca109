#include "ui/BusyLoop.h"

#include <wx/bookctrl.h>
#include <wx/tglbtn.h>
#include <wx/dataview.h>
#include <wx/evtloop.h>
#include <wx/progdlg.h>
#include <wx/toplevel.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A call that answers within this goes unnoticed: no events are dispatched for it.
constexpr auto kQuickAnswer = 5ms;
// The window's events (or, without them, the requests to end) are looked at this often.
constexpr auto kTick = 10ms;
constexpr auto kPulseInterval = 100ms;

// What a control sends when the user would start something with it.
bool StartsSomething(const wxEventType type)
{
    return type == wxEVT_BUTTON || type == wxEVT_TOGGLEBUTTON || type == wxEVT_CHOICE || type == wxEVT_COMBOBOX ||
           type == wxEVT_TEXT_ENTER || type == wxEVT_MENU || type == wxEVT_DATAVIEW_ITEM_ACTIVATED ||
           type == wxEVT_DATAVIEW_ITEM_CONTEXT_MENU;
}

// What asks first, and is refused.
bool AsksLeave(const wxEventType type)
{
    return type == wxEVT_BOOKCTRL_PAGE_CHANGING || type == wxEVT_DATAVIEW_ITEM_START_EDITING;
}

} // namespace

int BusyLoop::NoNewOperations::FilterEvent(wxEvent& event)
{
    const wxEventType type = event.GetEventType();
    if (StartsSomething(type))
        return Event_Ignore;
    if (AsksLeave(type)) {
        static_cast<wxNotifyEvent&>(event).Veto();
        return Event_Processed;
    }
    return Event_Skip;
}

void BusyLoop::WhileBusy(const std::function<bool(std::chrono::milliseconds)>& waitFor)
{
    if (waitFor(kQuickAnswer))
        return;
    const bool keepGoing = depth == 0;
    ++depth;
    NoNewOperations noNewOperations;
    Clock::time_point lastPulse = Clock::now();
    do {
        if (keepGoing && wxEventLoopBase::GetActive()) {
            KeepWindowGoing();
            const Clock::time_point now = Clock::now();
            if (now - lastPulse >= kPulseInterval) {
                MoveProgressBoxes();
                lastPulse = now;
            }
        }
        LeaveWhenNoLongerAwaited();
    } while (!waitFor(kTick));
    --depth;
}

void BusyLoop::KeepWindowGoing()
{
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_TIMER);
}

void BusyLoop::MoveProgressBoxes()
{
    for (wxWindow* window : wxTopLevelWindows) {
        if (auto* box = dynamic_cast<wxGenericProgressDialog*>(window); box && box->IsShown())
            box->Pulse();
    }
}

void BusyLoop::LeaveWhenNoLongerAwaited()
{
    const CardThread& card = CardThread::Instance();
    if (card.EndingAtOnce() || (card.Ending() && card.Overdue()))
        LeaveWithoutTheModule();
}

void BusyLoop::LeaveWithoutTheModule()
{
    std::fputs("The token module has not answered; the program ends without it.\n", stderr);
    std::fflush(nullptr);
    // The module's thread is still inside it: nothing may be torn down around it.
    _exit(kLeftWithoutTheModule);
}
