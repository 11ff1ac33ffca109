#include "monitor/CSCNotifier.h"

#include "monitor/ReaderEvents.h"

#include <algorithm>
#include <thread>

// How the thread waits, and why it never misses a reader.
//
// With plug-and-play support the thread blocks in SCardGetStatusChange on every known reader plus
// the "\\?PnP?\Notification" pseudo reader, and the reader list is read again only when that
// entry reports a change. pcsc-lite, however, flags the pseudo reader only when the reader count
// changes *during* a call: a reader plugged in or pulled out between two calls (while events are
// posted, or while the list is being read) is never reported by it, and pcsc-lite 1.9.9 ignores a
// reader count passed in the high word of the entry's current state (the convention that makes
// such a call return at once elsewhere). So right before each blocking wait the current reader
// list is compared with the one the wait is built on (a change starts a new pass at once). That
// leaves the instant between the comparison and the wait's start, which no call can cover: every
// blocking wait ends after kReaderRecheck, and the comparison runs again.
// SCardCancel still ends any wait at once.

namespace {

const char kPnpName[] = "\\\\?PnP?\\Notification";

bool Usable(DWORD state)
{
    state &= 0xFFFF;
    return (state & SCARD_STATE_PRESENT) && !(state & SCARD_STATE_MUTE);
}

// The reader names of a PC/SC multi-string: names ended by a null, the list by an empty name.
std::vector<std::string> ParseMultiString(const std::vector<char>& buffer, DWORD length)
{
    std::vector<std::string> names;
    const size_t end = std::min<size_t>(length, buffer.size());
    size_t start = 0;
    while (start < end) {
        const auto stop = std::find(buffer.begin() + start, buffer.begin() + end, '\0');
        const size_t nameEnd = size_t(stop - buffer.begin());
        if (nameEnd == start)
            break;
        names.emplace_back(buffer.data() + start, nameEnd - start);
        start = nameEnd + 1;
    }
    return names;
}

// Reader names are UTF-8 as a rule; a name that is not keeps its bytes as Latin-1, so that two
// such readers never collapse into one empty name.
wxString ReaderText(const std::string& name)
{
    wxString text = wxString::FromUTF8(name.data(), name.size());
    if (text.empty() && !name.empty())
        text = wxString(name.data(), wxConvISO8859_1, name.size());
    return text;
}

} // namespace

CSCNotifier::CSCNotifier(wxEvtHandler* sink, const PcscApi& api)
    : wxThread(wxTHREAD_JOINABLE), eventCardInserted(EVT_CARD_INSERTED), eventCardRemoved(EVT_CARD_REMOVED),
      eventReaderAdded(EVT_READER_ADDED), eventReaderRemoved(EVT_READER_REMOVED), sink(sink), api(api)
{
}

CSCNotifier::~CSCNotifier()
{
    Stop();
}

bool CSCNotifier::Start()
{
    if (Create() != wxTHREAD_NO_ERROR)
        return false;
    started = Run() == wxTHREAD_NO_ERROR;
    return started;
}

void CSCNotifier::Stop()
{
    {
        Guard guard(lock);
        stopRequested = true;
    }
    wakeUp.notify_all();
    if (!started)
        return;
    // A cancel reaches only a wait already in progress; repeat it until the thread has left, which
    // also covers a stop that comes just before the thread enters its wait.
    while (running) {
        {
            Guard guard(lock);
            if (waiting && context)
                api.Cancel(context);
        }
        wakeUp.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Wait();
    started = false;
}

wxThread::ExitCode CSCNotifier::Entry()
{
    running = true;
    Guard guard(lock);
    SleepUnlessStopped(guard, kStartDelay);
    Watch watch;
    while (!stopRequested) {
        if (!context && !EstablishContext(guard))
            continue;
        if (!watch.pnpProbed)
            ProbePnp(watch);

        std::vector<std::string> list;
        const LONG listed = ReadReaderList(watch, list);
        if (stopRequested)
            break;
        if (listed == SCARD_S_SUCCESS) {
            UpdateReaders(guard, watch, list);
        } else if (listed == SCARD_E_NO_SERVICE || listed == SCARD_E_SERVICE_STOPPED ||
                   listed == SCARD_E_INVALID_HANDLE) {
            if (!watch.contextLost)
                api.ReleaseContext(context);
            context = 0;
            watch.contextLost = false;
            // A new context starts from a fresh reader list.
            watch.relist = true;
            UpdateReaders(guard, watch, {});
        } else if (listed == SCARD_E_NO_READERS_AVAILABLE) {
            UpdateReaders(guard, watch, {});
        }
        if (stopRequested)
            break;

        if (watch.names.empty()) {
            WaitForFirstReader(guard, watch);
            continue;
        }
        const LONG waited = WaitForChanges(guard, watch);
        if (stopRequested || waited == SCARD_E_CANCELLED)
            break;
        if (waited != SCARD_S_SUCCESS && waited != SCARD_E_TIMEOUT) {
            // The next pass treats the context as gone: every reader is reported removed, then a
            // new context finds them again.
            api.ReleaseContext(context);
            watch.contextLost = true;
        }
    }
    if (context && !watch.contextLost)
        api.ReleaseContext(context);
    context = 0;
    guard.unlock();
    running = false;
    return 0;
}

bool CSCNotifier::EstablishContext(Guard& guard)
{
    SCARDCONTEXT fresh = 0;
    if (api.EstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &fresh) == SCARD_S_SUCCESS) {
        context = fresh;
        return true;
    }
    context = 0;
    SleepUnlessStopped(guard, std::chrono::milliseconds(kPollTimeout));
    return false;
}

void CSCNotifier::ProbePnp(Watch& watch)
{
    SCARD_READERSTATE probe = {};
    probe.szReader = kPnpName;
    probe.dwCurrentState = SCARD_STATE_UNAWARE;
    api.GetStatusChange(context, 0, &probe, 1);
    watch.pnpSupported = !(probe.dwEventState & SCARD_STATE_UNKNOWN);
    watch.pnpProbed = true;
}

LONG CSCNotifier::ReadReaderList(Watch& watch, std::vector<std::string>& list)
{
    if (watch.contextLost || api.IsValidContext(context) != SCARD_S_SUCCESS)
        return SCARD_E_SERVICE_STOPPED;
    if (!watch.relist) {
        list = watch.names;
        return list.empty() ? SCARD_E_NO_READERS_AVAILABLE : SCARD_S_SUCCESS;
    }
    return ListReaderNames(list);
}

LONG CSCNotifier::ListReaderNames(std::vector<std::string>& list)
{
    LONG rv;
    do {
        DWORD length = 0;
        rv = api.ListReaders(context, nullptr, nullptr, &length);
        if (rv != SCARD_S_SUCCESS)
            return rv;
        std::vector<char> buffer(length + 1, '\0');
        rv = api.ListReaders(context, nullptr, buffer.data(), &length);
        if (rv == SCARD_S_SUCCESS)
            list = ParseMultiString(buffer, length);
    } while (rv == SCARD_E_INSUFFICIENT_BUFFER && !stopRequested);
    return rv;
}

bool CSCNotifier::ReaderListDiffers(const Watch& watch)
{
    std::vector<std::string> now;
    const LONG rv = ListReaderNames(now);
    if (rv == SCARD_E_NO_READERS_AVAILABLE)
        return !watch.names.empty();
    return rv == SCARD_S_SUCCESS && now != watch.names;
}

void CSCNotifier::UpdateReaders(Guard& guard, Watch& watch, const std::vector<std::string>& list)
{
    Watch next;
    next.names = list;
    std::vector<bool> stillListed(watch.names.size(), false);
    for (const std::string& name : list) {
        // Names are compared exactly: readers differing only in letter case are two readers.
        const auto old = std::find(watch.names.begin(), watch.names.end(), name);
        if (old != watch.names.end()) {
            const size_t i = size_t(old - watch.names.begin());
            stillListed[i] = true;
            next.acknowledged.push_back(watch.acknowledged[i]);
            next.reported.push_back(watch.reported[i]);
            next.unreported.push_back(watch.unreported[i]);
        } else {
            next.acknowledged.push_back(SCARD_STATE_UNAWARE);
            next.reported.push_back(SCARD_STATE_UNAWARE);
            next.unreported.push_back(true);
        }
    }
    std::vector<Notification> removed;
    for (size_t i = 0; i < watch.names.size(); ++i) {
        if (!stillListed[i] && !watch.unreported[i])
            removed.push_back({eventReaderRemoved, watch.names[i]});
    }
    watch.names = std::move(next.names);
    watch.acknowledged = std::move(next.acknowledged);
    watch.reported = std::move(next.reported);
    watch.unreported = std::move(next.unreported);
    PostAll(guard, removed);
}

void CSCNotifier::WaitForFirstReader(Guard& guard, Watch& watch)
{
    if (!watch.pnpSupported || !context) {
        SleepUnlessStopped(guard, std::chrono::milliseconds(kPollTimeout));
        return;
    }
    std::vector<SCARD_READERSTATE> pnp(1);
    pnp[0].szReader = kPnpName;
    pnp[0].dwCurrentState = SCARD_STATE_UNAWARE;
    const LONG rv = BlockingWait(guard, kReaderRecheck, pnp);
    if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT && rv != SCARD_E_CANCELLED) {
        api.ReleaseContext(context);
        watch.contextLost = true;
    }
    watch.relist = true;
}

LONG CSCNotifier::WaitForChanges(Guard& guard, Watch& watch)
{
    LONG rv;
    do {
        if (watch.pnpSupported && ReaderListDiffers(watch)) {
            watch.relist = true;
            return SCARD_S_SUCCESS;
        }
        std::vector<SCARD_READERSTATE> states = BuildStates(watch);
        rv = BlockingWait(guard, watch.pnpSupported ? kReaderRecheck : kPollTimeout, states);
        if (stopRequested || rv == SCARD_E_CANCELLED)
            return rv;
        if (rv == SCARD_S_SUCCESS) {
            PostAll(guard, TakeChanges(watch, states));
        } else if (rv != SCARD_E_TIMEOUT && watch.pnpSupported) {
            watch.relist = false;
        }
        if (watch.pnpSupported) {
            watch.relist = rv == SCARD_S_SUCCESS && TakePnpChange(watch, states);
            if (watch.relist)
                return rv;
        }
    } while (!stopRequested && watch.pnpSupported && (rv == SCARD_S_SUCCESS || rv == SCARD_E_TIMEOUT));
    return rv;
}

LONG CSCNotifier::BlockingWait(Guard& guard, DWORD timeout, std::vector<SCARD_READERSTATE>& states)
{
    // Raised before the lock is released: a stop request from now on cancels this wait.
    waiting = true;
    const SCARDCONTEXT current = context;
    guard.unlock();
    const LONG rv = api.GetStatusChange(current, timeout, states.data(), DWORD(states.size()));
    guard.lock();
    waiting = false;
    return rv;
}

std::vector<SCARD_READERSTATE> CSCNotifier::BuildStates(const Watch& watch) const
{
    std::vector<SCARD_READERSTATE> states(watch.names.size() + (watch.pnpSupported ? 1 : 0));
    for (size_t i = 0; i < watch.names.size(); ++i) {
        states[i].szReader = watch.names[i].c_str();
        states[i].dwCurrentState = watch.acknowledged[i];
    }
    if (watch.pnpSupported) {
        states.back().szReader = kPnpName;
        states.back().dwCurrentState = watch.pnpState;
    }
    return states;
}

std::vector<CSCNotifier::Notification> CSCNotifier::TakeChanges(Watch& watch,
                                                               const std::vector<SCARD_READERSTATE>& states) const
{
    std::vector<Notification> notifications;
    for (size_t i = 0; i < watch.names.size(); ++i) {
        const DWORD state = states[i].dwEventState & ~DWORD(SCARD_STATE_CHANGED);
        if (watch.unreported[i]) {
            watch.unreported[i] = false;
            watch.acknowledged[i] = watch.reported[i] = state;
            notifications.push_back({eventReaderAdded, watch.names[i], Usable(state) ? 1 : 0});
            if (Usable(state))
                notifications.push_back({eventCardInserted, watch.names[i]});
            continue;
        }
        if (!(states[i].dwEventState & SCARD_STATE_CHANGED))
            continue;
        // Acknowledged in every case, so that the same state does not end the next wait at once.
        watch.acknowledged[i] = state;
        // An ignored reader, or one PC/SC no longer knows (pulled out: its removal follows from the
        // reader list), gives no card event.
        if (state & (SCARD_STATE_IGNORE | SCARD_STATE_UNKNOWN))
            continue;
        const bool before = Usable(watch.reported[i]);
        const bool after = Usable(state);
        watch.reported[i] = state;
        if (before != after)
            notifications.push_back({after ? eventCardInserted : eventCardRemoved, watch.names[i]});
    }
    return notifications;
}

bool CSCNotifier::TakePnpChange(Watch& watch, const std::vector<SCARD_READERSTATE>& states) const
{
    const SCARD_READERSTATE& pnp = states.back();
    if (!(pnp.dwEventState & SCARD_STATE_CHANGED))
        return false;
    watch.pnpState = pnp.dwEventState & ~DWORD(SCARD_STATE_CHANGED);
    return true;
}

void CSCNotifier::PostAll(Guard& guard, const std::vector<Notification>& notifications)
{
    if (notifications.empty() || !sink)
        return;
    guard.unlock();
    for (const Notification& notification : notifications) {
        // Queued as a new object the window's thread takes over: the way to hand an event
        // (with its string) from another thread.
        auto* event = new wxCommandEvent(notification.type, 0);
        event->SetString(ReaderText(notification.reader).Clone());
        event->SetExtraLong(notification.extra);
        sink->QueueEvent(event);
    }
    guard.lock();
}

bool CSCNotifier::SleepUnlessStopped(Guard& guard, std::chrono::milliseconds duration)
{
    return !wakeUp.wait_for(guard, duration, [this] { return stopRequested; });
}
