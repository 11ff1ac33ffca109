// The window's side of a long module call: while the card works the window repaints, its timers
// run and the progress box on show moves. What the user types or clicks meanwhile waits for the
// call's end, as it would have in a window that stood still; a request to end the program is heard.
#pragma once

#include "token/CardThread.h"

#include <chrono>

class BusyLoop : public CardThread::Waiting {
public:
    // How long a call may go on once the program was asked to end before it ends without it.
    static constexpr std::chrono::seconds kEndGrace{10};

    void WhileBusy(const std::function<bool(std::chrono::milliseconds)>& waitFor) override;

private:
    // Repaints, resizes and timers; input waits.
    static void KeepWindowGoing();
    static void MoveProgressBoxes();
    // A module call that does not return: the program cannot end it, and leaves without it.
    [[noreturn]] static void LeaveWithoutTheModule();
};
