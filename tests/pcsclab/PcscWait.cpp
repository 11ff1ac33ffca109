/*
 * Answers questions about PC/SC readers and waits, within a time limit, for a reader or the reader
 * list to reach a wanted state. Look-ups establish a context, take one reading and release it. The
 * state wait keeps a single context while it stays usable and loops over short
 * SCardGetStatusChange calls, feeding each reported state into the next call so that it sleeps
 * until something differs. When the context fails, an outer loop makes a new one and goes on
 * towards the same deadline.
 */
#include "PcscWait.h"

#include "LabPosix.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace pcsclab {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longest single SCardGetStatusChange of a wait: the wait re-checks at least this often, so a
// reader that appears later or a restarted pcscd is found without relying on notifications.
constexpr milliseconds kSlice{200};
// Keeps the wait loops from spinning where a call fails at once instead of sleeping, as with an
// unknown reader or a stopped daemon.
constexpr milliseconds kRetryPause{10};

class Context {
public:
    Context() { valid_ = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &handle_) == SCARD_S_SUCCESS; }
    ~Context() {
        if (valid_) {
            SCardReleaseContext(handle_);
        }
    }
    // A copy would release the same handle a second time.
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    bool Valid() const { return valid_; }
    SCARDCONTEXT Handle() const { return handle_; }

private:
    SCARDCONTEXT handle_ = 0;
    bool valid_ = false;
};

// Splits a list of names that each end in NUL, with an empty name closing the list: "A\0B\0\0"
// gives {"A", "B"}. A last name without its NUL is still taken, since `end` is capped at the
// text's size.
std::vector<std::string> SplitMultiString(const std::string& text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < text.size() && text[start] != '\0') {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::vector<std::string> ListWith(const Context& context) {
    // The list can grow between the call that asks for its size and the one that fetches it, so a
    // failed fetch starts again with a new size, three times at most.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD length = 0;
        if (SCardListReaders(context.Handle(), nullptr, nullptr, &length) != SCARD_S_SUCCESS) {
            return {};
        }
        std::string text(length, '\0');
        if (SCardListReaders(context.Handle(), nullptr, text.data(), &length) == SCARD_S_SUCCESS) {
            text.resize(std::min<std::size_t>(length, text.size()));
            std::vector<std::string> names = SplitMultiString(text);
            std::sort(names.begin(), names.end());
            return names;
        }
    }
    return {};
}

// The outcome of one SCardGetStatusChange on one reader.
struct Reading {
    bool contextLost = false;
    bool changed = false;
    DWORD state = SCARD_STATE_UNKNOWN;
    std::vector<unsigned char> atr;
};

Reading ReadState(const Context& context, const std::string& reader, DWORD known, milliseconds timeout) {
    SCARD_READERSTATE entry{};
    entry.szReader = reader.c_str();
    entry.dwCurrentState = known;
    const LONG rv = SCardGetStatusChange(context.Handle(), static_cast<DWORD>(timeout.count()), &entry, 1);
    Reading reading;
    if (rv == SCARD_S_SUCCESS) {
        reading.changed = true;
        reading.state = entry.dwEventState;
        reading.atr.assign(entry.rgbAtr, entry.rgbAtr + std::min<DWORD>(entry.cbAtr, sizeof entry.rgbAtr));
    } else if (rv == SCARD_E_UNKNOWN_READER) {
        // An unknown reader counts as a reading with state UNKNOWN, not as a failure: the context
        // still works and the reader may appear later.
        reading.changed = true;
    } else if (rv != SCARD_E_TIMEOUT) {
        // Every other error is taken as a dead context, which makes WaitReaderState establish a
        // new one.
        reading.contextLost = true;
    }
    return reading;
}

bool Matches(DWORD state, DWORD all, DWORD none) {
    return (state & all) == all && (state & none) == 0;
}

// With 750 ms left this gives 200, with 120 left 120. Past the deadline it gives 0, as a negative
// value cast to DWORD would become a huge timeout.
milliseconds Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return std::clamp(left, milliseconds(0), kSlice);
}

// Waits on one context until the state matches (true), the deadline passes or the context dies.
bool WaitWith(const Context& context, const std::string& reader, DWORD all, DWORD none, Clock::time_point deadline,
              bool& contextLost) {
    // UNAWARE makes the first call report the current state at once, so a state that already
    // matches needs no change to be seen.
    DWORD known = SCARD_STATE_UNAWARE;
    while (true) {
        const Reading reading = ReadState(context, reader, known, Remaining(deadline));
        if (reading.contextLost) {
            contextLost = true;
            return false;
        }
        if (reading.changed && Matches(reading.state, all, none)) {
            return true;
        }
        if (reading.changed) {
            // The event count in the upper 16 bits stays, so a card taken out and put back between
            // two calls still differs from `known`: 0x00030022 becomes 0x00030020.
            known = reading.state & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        }
        // Checked after the reading, so even a zero timeout gets one look at the reader.
        if (Clock::now() >= deadline) {
            return false;
        }
        if ((reading.state & SCARD_STATE_UNKNOWN) != 0) {
            std::this_thread::sleep_for(kRetryPause);
        }
    }
}

}  // namespace

bool DaemonAnswers() {
    return Context().Valid();
}

std::vector<std::string> ListReaders() {
    const Context context;
    return context.Valid() ? ListWith(context) : std::vector<std::string>{};
}

DWORD ReaderState(const std::string& reader) {
    const Context context;
    return context.Valid() ? ReadState(context, reader, SCARD_STATE_UNAWARE, milliseconds(0)).state
                           : static_cast<DWORD>(SCARD_STATE_UNKNOWN);
}

std::vector<unsigned char> ReaderAtr(const std::string& reader) {
    const Context context;
    if (!context.Valid()) {
        return {};
    }
    const Reading reading = ReadState(context, reader, SCARD_STATE_UNAWARE, milliseconds(0));
    return Matches(reading.state, SCARD_STATE_PRESENT, SCARD_STATE_MUTE) ? reading.atr : std::vector<unsigned char>{};
}

bool WaitReaderState(const std::string& reader, DWORD all, DWORD none, milliseconds timeout) {
    // Fixed once, so daemon restarts don't extend the wait.
    const auto deadline = Clock::now() + timeout;
    while (true) {
        const Context context;
        bool contextLost = !context.Valid();
        if (!contextLost && WaitWith(context, reader, all, none, deadline, contextLost)) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        if (contextLost) {
            std::this_thread::sleep_for(kRetryPause);
        }
    }
}

bool WaitCard(const std::string& reader, CardState state, milliseconds timeout) {
    // Excluded in all three cases, so a reader that has vanished never passes for an empty or
    // occupied one.
    constexpr DWORD kGone = SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE;
    switch (state) {
    case CardState::Absent:
        return WaitReaderState(reader, SCARD_STATE_EMPTY, SCARD_STATE_PRESENT | kGone, timeout);
    case CardState::Usable:
        return WaitReaderState(reader, SCARD_STATE_PRESENT, SCARD_STATE_MUTE | SCARD_STATE_EMPTY | kGone, timeout);
    case CardState::Mute:
        return WaitReaderState(reader, SCARD_STATE_PRESENT | SCARD_STATE_MUTE, SCARD_STATE_EMPTY | kGone, timeout);
    }
    return false;
}

// Compares whole lists, so an extra reader or an unsorted `sorted` never matches. An empty
// `sorted` also matches while pcscd does not answer.
bool WaitReaders(const std::vector<std::string>& sorted, milliseconds timeout) {
    return PollUntil([&sorted] { return ListReaders() == sorted; }, timeout, milliseconds(10));
}

std::string DescribeState(DWORD state) {
    static const std::pair<DWORD, const char*> kBits[] = {
        {SCARD_STATE_IGNORE, "IGNORE"},     {SCARD_STATE_CHANGED, "CHANGED"},   {SCARD_STATE_UNKNOWN, "UNKNOWN"},
        {SCARD_STATE_UNAVAILABLE, "UNAVAILABLE"}, {SCARD_STATE_EMPTY, "EMPTY"}, {SCARD_STATE_PRESENT, "PRESENT"},
        {SCARD_STATE_ATRMATCH, "ATRMATCH"}, {SCARD_STATE_EXCLUSIVE, "EXCLUSIVE"}, {SCARD_STATE_INUSE, "INUSE"},
        {SCARD_STATE_MUTE, "MUTE"},         {SCARD_STATE_UNPOWERED, "UNPOWERED"},
    };
    std::string text;
    for (const auto& [bit, name] : kBits) {
        if ((state & bit) != 0) {
            text += (text.empty() ? "" : "|") + std::string(name);
        }
    }
    // Names come in table order: 0x00030222 gives "CHANGED|PRESENT|MUTE (event 3)", and 0 gives
    // "UNAWARE (event 0)".
    return (text.empty() ? "UNAWARE" : text) + " (event " + std::to_string(state >> 16) + ")";
}

}  // namespace pcsclab
