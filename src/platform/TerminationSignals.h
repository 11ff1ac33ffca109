// Turns a request to terminate the process (SIGTERM, SIGINT, SIGHUP: logout, Ctrl-C, kill) into
// an orderly close of the program, so that the token module is finalised as on a normal close.
#pragma once

#include <functional>
#include <thread>

class TerminationSignals {
public:
    // `onRequest` runs on a helper thread, once per signal received.
    explicit TerminationSignals(std::function<void()> onRequest);
    // Restores the default reactions and stops the helper thread.
    ~TerminationSignals();

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    void Watch();

    std::function<void()> onRequest;
    std::thread watcher;
};
