// A PC/SC service simulated in the test process, for answers a real pcscd cannot be made to give
// (SCARD_STATE_IGNORE, SCARD_E_SERVICE_STOPPED, readers differing only in letter case) and for
// exact control over timing. Behaves like pcsc-lite where it matters: a blocking wait ends when a
// reader's state differs from the caller's current state, when the reader count changes during
// the wait (the plug-and-play entry then reports CHANGED; a reader count in the high word of that
// entry's current state is ignored, as pcsc-lite 1.9.9 does) or when cancelled; a cancel with
// nobody waiting is forgotten.
#pragma once

#include "monitor/PcscApi.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class ScriptedPcsc {
public:
    static ScriptedPcsc& Instance();
    static const PcscApi& Api();

    // Back to: service running, plug-and-play supported, no readers.
    void Reset();

    void AddReader(const std::string& name, DWORD state);
    void RemoveReader(const std::string& name);
    void SetState(const std::string& name, DWORD state);
    // Adds a reader when the next blocking wait is called, before the wait counts the readers: the
    // instant after the caller last looked at the reader list. As with pcsc-lite, the plug-and-play
    // entry of that wait does not report it.
    void AddReaderAtNextWait(const std::string& name, DWORD state);

    void SetPnpSupported(bool supported);
    // While false: SCardEstablishContext answers SCARD_E_NO_SERVICE, SCardIsValidContext
    // SCARD_E_SERVICE_STOPPED, and a blocking wait ends with SCARD_F_COMM_ERROR.
    void SetServiceRunning(bool running);
    // A wait sleeps this long after it was called before it starts to listen for a cancel.
    void SetWaitEntryDelay(std::chrono::milliseconds delay);

    // Blocking waits with a time-out end after a thousandth of it (time-outs are still recorded as
    // asked): a test sees a long series of quiet waits at once.
    void SetShortWaits(bool shortWaits);
    // The time-outs of the blocking waits so far, in order.
    std::vector<DWORD> WaitTimeouts();

    int WaitCalls();
    bool Waiting();
    // The current states the notifier passed in its last blocking wait, by reader name.
    std::map<std::string, DWORD> LastCurrentStates();

private:
    static LONG EstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context);
    static LONG ReleaseContext(SCARDCONTEXT context);
    static LONG IsValidContext(SCARDCONTEXT context);
    static LONG ListReaders(SCARDCONTEXT context, LPCSTR groups, LPSTR readers, LPDWORD length);
    static LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count);
    static LONG Cancel(SCARDCONTEXT context);

    bool AnswerReady(SCARD_READERSTATE* states, DWORD count, size_t readersAtStart);

    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, DWORD> readers;
    std::map<std::string, DWORD> arrivingAtNextWait;
    bool pnpSupported = true;
    bool serviceRunning = true;
    bool waiting = false;
    bool cancelRequested = false;
    int waitCalls = 0;
    bool shortWaits = false;
    std::vector<DWORD> waitTimeouts;
    std::chrono::milliseconds waitEntryDelay{0};
    std::map<std::string, DWORD> lastCurrentStates;
};
