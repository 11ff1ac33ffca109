/*
 * Drives the event loop by hand, in single rounds or repeated rounds 5 ms apart.
 */
#include "Pump.h"

#include <wx/app.h>
#include <wx/utils.h>

#include <thread>

void PumpPending()
{
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxTheApp->ProcessIdle();
    // Handles what the yield and the idle handlers have posted.
    wxTheApp->ProcessPendingEvents();
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        PumpPending();
        // Asked after pumping and before the deadline check, so even a zero timeout pumps and asks
        // once.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void PumpFor(std::chrono::milliseconds duration)
{
    PumpUntil([] { return false; }, duration);
}
