/*
 * Plays the PC/SC service behind a table of functions, all of which work on one shared instance.
 * Test code changes readers and service state through the setters; the code under test calls the
 * table, usually from another thread. One mutex guards the state, and the condition variable
 * `changed` wakes a blocked GetStatusChange, which then lets AnswerReady compare the caller's
 * states with the scripted ones.
 */
#include "ScriptedPcsc.h"

#include <cstring>
#include <thread>

namespace {

const char kPnpName[] = "\\\\?PnP?\\Notification";
constexpr SCARDCONTEXT kContext = 0x5C;

} // namespace

// The functions in the table are static and get no object passed in, so they find their state
// here. It outlives a single test, which is why Reset exists.
ScriptedPcsc& ScriptedPcsc::Instance()
{
    static ScriptedPcsc instance;
    return instance;
}

const PcscApi& ScriptedPcsc::Api()
{
    static const PcscApi api = {EstablishContext, ReleaseContext, IsValidContext,
                                ListReaders,      GetStatusChange, Cancel};
    return api;
}

// Leaves `waiting` alone, as that belongs to the thread inside GetStatusChange, which clears it on
// its way out. A cancel that a waiter has not yet picked up is dropped, so call this when no wait
// is running.
void ScriptedPcsc::Reset()
{
    std::lock_guard<std::mutex> guard(mutex);
    readers.clear();
    arrivingAtNextWait.clear();
    pnpSupported = true;
    serviceRunning = true;
    cancelRequested = false;
    waitCalls = 0;
    shortWaits = false;
    waitTimeouts.clear();
    waitEntryDelay = std::chrono::milliseconds(0);
    lastCurrentStates.clear();
    changed.notify_all();
}

void ScriptedPcsc::AddReader(const std::string& name, DWORD state)
{
    std::lock_guard<std::mutex> guard(mutex);
    readers[name] = state;
    changed.notify_all();
}

// Wakes nobody: the reader is only parked until GetStatusChange moves it into `readers`.
void ScriptedPcsc::AddReaderAtNextWait(const std::string& name, DWORD state)
{
    std::lock_guard<std::mutex> guard(mutex);
    arrivingAtNextWait[name] = state;
}

void ScriptedPcsc::RemoveReader(const std::string& name)
{
    std::lock_guard<std::mutex> guard(mutex);
    readers.erase(name);
    changed.notify_all();
}

// Assigns just as AddReader does, so a name that is not there yet is added and changes the reader
// count.
void ScriptedPcsc::SetState(const std::string& name, DWORD state)
{
    std::lock_guard<std::mutex> guard(mutex);
    readers[name] = state;
    changed.notify_all();
}

// Does not notify, so a wait already blocked takes this into account only when something else
// wakes it.
void ScriptedPcsc::SetPnpSupported(bool supported)
{
    std::lock_guard<std::mutex> guard(mutex);
    pnpSupported = supported;
}

void ScriptedPcsc::SetServiceRunning(bool running)
{
    std::lock_guard<std::mutex> guard(mutex);
    serviceRunning = running;
    changed.notify_all();
}

void ScriptedPcsc::SetWaitEntryDelay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> guard(mutex);
    waitEntryDelay = delay;
}

void ScriptedPcsc::SetShortWaits(bool value)
{
    std::lock_guard<std::mutex> guard(mutex);
    shortWaits = value;
}

std::vector<DWORD> ScriptedPcsc::WaitTimeouts()
{
    std::lock_guard<std::mutex> guard(mutex);
    return waitTimeouts;
}

int ScriptedPcsc::WaitCalls()
{
    std::lock_guard<std::mutex> guard(mutex);
    return waitCalls;
}

bool ScriptedPcsc::Waiting()
{
    std::lock_guard<std::mutex> guard(mutex);
    return waiting;
}

std::map<std::string, DWORD> ScriptedPcsc::LastCurrentStates()
{
    std::lock_guard<std::mutex> guard(mutex);
    return lastCurrentStates;
}

LONG ScriptedPcsc::EstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context)
{
    ScriptedPcsc& self = Instance();
    std::lock_guard<std::mutex> guard(self.mutex);
    if (!self.serviceRunning)
        return SCARD_E_NO_SERVICE;
    *context = kContext;
    return SCARD_S_SUCCESS;
}

LONG ScriptedPcsc::ReleaseContext(SCARDCONTEXT)
{
    return SCARD_S_SUCCESS;
}

LONG ScriptedPcsc::IsValidContext(SCARDCONTEXT context)
{
    ScriptedPcsc& self = Instance();
    std::lock_guard<std::mutex> guard(self.mutex);
    if (context != kContext)
        return SCARD_E_INVALID_HANDLE;
    return self.serviceRunning ? SCARD_S_SUCCESS : SCARD_E_SERVICE_STOPPED;
}

// Follows the usual two-step use: with a null buffer only the needed length is returned, then the
// caller comes back with a buffer. If a reader arrives in between, the second call reports the new
// length and copies nothing.
LONG ScriptedPcsc::ListReaders(SCARDCONTEXT, LPCSTR, LPSTR buffer, LPDWORD length)
{
    ScriptedPcsc& self = Instance();
    std::lock_guard<std::mutex> guard(self.mutex);
    if (!self.serviceRunning)
        return SCARD_E_NO_SERVICE;
    if (self.readers.empty())
        return SCARD_E_NO_READERS_AVAILABLE;
    // Each name ends with a null character and one more closes the list: readers "A" and "B" take
    // 5 characters.
    std::string list;
    for (const auto& [name, state] : self.readers)
        list += name + '\0';
    list += '\0';
    if (!buffer) {
        *length = DWORD(list.size());
        return SCARD_S_SUCCESS;
    }
    if (*length < list.size()) {
        *length = DWORD(list.size());
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, list.data(), list.size());
    *length = DWORD(list.size());
    return SCARD_S_SUCCESS;
}

// Call with the mutex held. It fills dwEventState of each entry even when it returns false, so a
// wait that times out still hands back the states of its last check.
bool ScriptedPcsc::AnswerReady(SCARD_READERSTATE* states, DWORD count, size_t readersAtStart)
{
    bool ready = false;
    for (DWORD i = 0; i < count; ++i) {
        SCARD_READERSTATE& entry = states[i];
        if (std::strcmp(entry.szReader, kPnpName) == 0) {
            // Keeps the low word only, so a reader count in the high word never reaches the
            // answer. The change is judged by the number of readers since the wait began, not by
            // their names.
            entry.dwEventState = entry.dwCurrentState & 0xFFFF;
            if (pnpSupported && readers.size() != readersAtStart) {
                entry.dwEventState |= SCARD_STATE_CHANGED;
                ready = true;
            }
            continue;
        }
        const auto found = readers.find(entry.szReader);
        // A reader that has gone reads as SCARD_STATE_UNKNOWN. This wakes a caller who knew it in
        // another state, but not one who already passed that state.
        const DWORD actual = found != readers.end() ? found->second : DWORD(SCARD_STATE_UNKNOWN);
        entry.dwEventState = actual;
        // High words are left out of the comparison: a current state of 0x00010020 and an actual
        // 0x00030020 count as equal.
        if ((actual & 0xFFFF) != (entry.dwCurrentState & 0xFFFF)) {
            entry.dwEventState |= SCARD_STATE_CHANGED;
            ready = true;
        }
    }
    return ready;
}

LONG ScriptedPcsc::GetStatusChange(SCARDCONTEXT, DWORD timeout, SCARD_READERSTATE* states, DWORD count)
{
    ScriptedPcsc& self = Instance();
    std::unique_lock<std::mutex> guard(self.mutex);
    // A lone plug-and-play entry with a zero time-out is the question whether the service supports
    // it. It is answered at once and not counted or recorded as a wait.
    if (count == 1 && timeout == 0 && std::strcmp(states[0].szReader, kPnpName) == 0) {
        states[0].dwEventState = self.pnpSupported ? 0 : SCARD_STATE_UNKNOWN;
        return SCARD_S_SUCCESS;
    }
    ++self.waitCalls;
    for (const auto& [name, state] : self.arrivingAtNextWait)
        self.readers[name] = state;
    self.arrivingAtNextWait.clear();
    self.waitTimeouts.push_back(timeout);
    self.lastCurrentStates.clear();
    for (DWORD i = 0; i < count; ++i)
        self.lastCurrentStates[states[i].szReader] = states[i].dwCurrentState;
    // Read while the mutex is held, because the sleep below runs without it so that setters and
    // Cancel can get in.
    const std::chrono::milliseconds entryDelay = self.waitEntryDelay;
    if (entryDelay.count() > 0) {
        // Not listening yet: a cancel in this moment is lost, as with pcsc-lite.
        guard.unlock();
        std::this_thread::sleep_for(entryDelay);
        guard.lock();
    }

    // From here on Cancel has an effect. A request may be left from an earlier wait that ended
    // with a state change instead, so it is cleared before listening.
    self.waiting = true;
    self.cancelRequested = false;
    const size_t readersAtStart = self.readers.size();
    // The time-out is in milliseconds: 60000 gives 60 seconds, or 60 milliseconds with short
    // waits.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::microseconds(timeout) * (self.shortWaits ? 1 : 1000);
    LONG rv = SCARD_E_TIMEOUT;
    // Conditions are tested before each sleep, so a change made during the entry delay is not
    // missed and a wake-up without cause just goes round again. The order decides ties: a stopped
    // service comes before a changed state, and that before a cancel.
    for (;;) {
        if (!self.serviceRunning) {
            rv = SCARD_F_COMM_ERROR;
            break;
        }
        if (self.AnswerReady(states, count, readersAtStart)) {
            rv = SCARD_S_SUCCESS;
            break;
        }
        if (self.cancelRequested) {
            rv = SCARD_E_CANCELLED;
            break;
        }
        // A zero time-out on real readers still gets one check above and then ends as
        // SCARD_E_TIMEOUT.
        if (timeout == INFINITE) {
            self.changed.wait(guard);
        } else if (self.changed.wait_until(guard, deadline) == std::cv_status::timeout) {
            rv = SCARD_E_TIMEOUT;
            break;
        }
    }
    self.waiting = false;
    return rv;
}

LONG ScriptedPcsc::Cancel(SCARDCONTEXT)
{
    ScriptedPcsc& self = Instance();
    std::lock_guard<std::mutex> guard(self.mutex);
    if (self.waiting) {
        self.cancelRequested = true;
        self.changed.notify_all();
    }
    return SCARD_S_SUCCESS;
}
