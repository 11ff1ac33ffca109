// The reader notifier: a worker thread that watches the smart-card readers through PC/SC and
// tells the main window, by posted events, when readers come and go and when a usable card enters
// or leaves a reader. It never touches the token module or the window's data.
#pragma once

#include "monitor/PcscApi.h"

#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class CSCNotifier : public wxThread {
public:
    explicit CSCNotifier(wxEvtHandler* sink, const PcscApi& api = PcscApi::System());
    ~CSCNotifier() override;

    // Creates and runs the thread.
    bool Start();
    // The stop protocol, from the owner's thread: ends the thread and waits for it. Works at any
    // moment: before the thread body has started, while it sleeps, and while it blocks in PC/SC.
    void Stop();

    bool IsWatching() const { return running; }

    // Poll period without plug-and-play notification, and the wait before the first pass.
    static constexpr DWORD kPollTimeout = 800;
    static constexpr std::chrono::milliseconds kStartDelay{500};
    // With plug-and-play notification the thread sleeps in PC/SC until something changes; every wait
    // ends after kReaderRecheck at the latest, to compare the reader list once (see WaitForChanges).
    // A wake-up this rare costs an idle window no processor time worth counting.
    static constexpr DWORD kReaderRecheck = 15000;

protected:
    ExitCode Entry() override;

private:
    // The thread body's own state (only Entry's thread touches it).
    struct Watch {
        bool pnpProbed = false;
        bool pnpSupported = false;
        bool relist = true;
        bool contextLost = false;
        std::vector<std::string> names;   // current reader list
        std::vector<DWORD> acknowledged;  // per reader: the state PC/SC is told we have seen
        std::vector<DWORD> reported;      // per reader: the state the window was told about
        std::vector<bool> unreported;     // per reader: new, not yet announced
        DWORD pnpState = SCARD_STATE_UNAWARE;
    };

    struct Notification {
        wxEventType type;
        std::string reader;
        long extra = 0;
    };

    using Guard = std::unique_lock<std::mutex>;

    bool EstablishContext(Guard& guard);
    void ProbePnp(Watch& watch);
    LONG ReadReaderList(Watch& watch, std::vector<std::string>& list);
    LONG ListReaderNames(std::vector<std::string>& list);
    bool ReaderListDiffers(const Watch& watch);
    void UpdateReaders(Guard& guard, Watch& watch, const std::vector<std::string>& list);
    void WaitForFirstReader(Guard& guard, Watch& watch);
    LONG WaitForChanges(Guard& guard, Watch& watch);
    LONG BlockingWait(Guard& guard, DWORD timeout, std::vector<SCARD_READERSTATE>& states);
    std::vector<SCARD_READERSTATE> BuildStates(const Watch& watch) const;
    std::vector<Notification> TakeChanges(Watch& watch, const std::vector<SCARD_READERSTATE>& states) const;
    bool TakePnpChange(Watch& watch, const std::vector<SCARD_READERSTATE>& states) const;
    void PostAll(Guard& guard, const std::vector<Notification>& notifications);
    bool SleepUnlessStopped(Guard& guard, std::chrono::milliseconds duration);

    const wxEventType eventCardInserted;
    const wxEventType eventCardRemoved;
    const wxEventType eventReaderAdded;
    const wxEventType eventReaderRemoved;
    std::atomic<bool> running{false};
    bool stopRequested = false;
    bool waiting = false;
    std::mutex lock;
    std::condition_variable wakeUp;
    SCARDCONTEXT context = 0;
    wxEvtHandler* sink;
    const PcscApi& api;
    bool started = false;
};
