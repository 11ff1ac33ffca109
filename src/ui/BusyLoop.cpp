#include "ui/BusyLoop.h"

#include <wx/evtloop.h>
#include <wx/progdlg.h>
#include <wx/toplevel.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A call that answers within this goes unnoticed: no events are dispatched for it.
constexpr auto kQuickAnswer = 5ms;
// The window's events are looked at this often while a call goes on.
constexpr auto kTick = 10ms;
constexpr auto kPulseInterval = 100ms;

} // namespace

void BusyLoop::WhileBusy(const std::function<bool(std::chrono::milliseconds)>& waitFor)
{
    if (waitFor(kQuickAnswer))
        return;
    if (!wxEventLoopBase::GetActive()) {
        // No event loop yet (or any more): nothing to keep going.
        while (!waitFor(1000ms)) {
        }
        return;
    }
    std::optional<Clock::time_point> endAsked;
    Clock::time_point lastPulse = Clock::now();
    do {
        KeepWindowGoing();
        const Clock::time_point now = Clock::now();
        if (now - lastPulse >= kPulseInterval) {
            MoveProgressBoxes();
            lastPulse = now;
        }
        if (CardThread::Instance().Ending()) {
            if (!endAsked)
                endAsked = now;
            else if (now - *endAsked >= kEndGrace)
                LeaveWithoutTheModule();
        }
    } while (!waitFor(kTick));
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

void BusyLoop::LeaveWithoutTheModule()
{
    std::fputs("The token module has not answered; the program ends without it.\n", stderr);
    std::fflush(nullptr);
    // The module's thread is still inside it: nothing may be torn down around it.
    _exit(EXIT_SUCCESS);
}
