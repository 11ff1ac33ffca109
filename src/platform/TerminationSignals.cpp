/*
 * Carries each signal as one byte from the handler to a helper thread, where the callback may do
 * ordinary work. The pipe is global because a handler receives no object, so only one instance may
 * live at a time.
 */
#include "platform/TerminationSignals.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The handler may only do async-signal-safe work: it writes the signal number into a pipe that
// the helper thread reads.
int signalPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr unsigned char kStop = 0;

void OnSignal(int number)
{
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t written = write(signalPipe[1], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void()> onRequest) : onRequest(std::move(onRequest))
{
    if (pipe2(signalPipe, O_CLOEXEC) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // A signal that lands on the helper thread restarts its blocked read, which would otherwise
    // fail with EINTR and end Watch.
    action.sa_flags = SA_RESTART;
    for (int number : kSignals)
        sigaction(number, &action, nullptr);
    watcher = std::thread(&TerminationSignals::Watch, this);
}

TerminationSignals::~TerminationSignals()
{
    if (!watcher.joinable())
        return;
    for (int number : kSignals)
        signal(number, SIG_DFL);
    // No signal has number 0, so this byte ends Watch, after any requests queued before it.
    [[maybe_unused]] ssize_t written = write(signalPipe[1], &kStop, 1);
    watcher.join();
    close(signalPipe[0]);
    close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void TerminationSignals::Watch()
{
    unsigned char byte = 0;
    while (read(signalPipe[0], &byte, 1) == 1 && byte != kStop)
        onRequest();
}
