// The window's side of a long module call: while the card works the window repaints, its timers
// run and the progress box on show moves. What the user types or clicks meanwhile waits for the
// call's end, as it would have in a window that stood still, and nothing that would start another
// operation is carried out, whatever sends it (a screen reader or other assistive technology acts
// on the controls through the accessibility bus, which the toolkit serves while it keeps the
// window going). A request to end the program is heard.
#pragma once

#include "token/CardThread.h"

#include <wx/event.h>
#include <wx/eventfilter.h>

#include <chrono>

class BusyLoop : public CardThread::Waiting {
public:
    void WhileBusy(const std::function<bool(std::chrono::milliseconds)>& waitFor) override;

    // The exit status of a program that ended without the module.
    static constexpr int kLeftWithoutTheModule = 1;

private:
    // Drops every event that would start something (a button pressed, a choice made, a tree row
    // activated, another page chosen) while it is registered.
    class NoNewOperations : public wxEventFilter {
    public:
        NoNewOperations() { wxEvtHandler::AddFilter(this); }
        ~NoNewOperations() override { wxEvtHandler::RemoveFilter(this); }
        NoNewOperations(const NoNewOperations&) = delete;
        NoNewOperations& operator=(const NoNewOperations&) = delete;
        int FilterEvent(wxEvent& event) override;
    };

    // Repaints, resizes and timers; input waits.
    static void KeepWindowGoing();
    static void MoveProgressBoxes();
    // Asked to end twice, or once while the call has gone on longer than it can: the program ends
    // without the module.
    static void LeaveWhenNoLongerAwaited();
    // A module call that does not return: the program cannot end it, and leaves without it.
    [[noreturn]] static void LeaveWithoutTheModule();

    // Waits under way on this thread: one that starts while another keeps the window going (a
    // handler that the other one's events ran) holds the window still, since the toolkit lets
    // input through for the rest of the outer wait once a nested one has kept the window going.
    int depth = 0;
};
