/*
 * Takes a snapshot of the PC/SC readers and their cards. It opens a context, lists and sorts the
 * reader names, asks for all states in one call and turns each into a Reader. A failure at any of
 * these steps gives an empty list, not an error. The context is released on return, so nothing
 * carries over to the next snapshot.
 */
#include <algorithm>
#include <memory>

#include <PCSC/winscard.h>

#include "pcsc_readers.h"

namespace tlxtest {

namespace {

// Owns the PC/SC context. It cannot be copied, as two owners would release the same handle.
class Context {
public:
    Context() { valid_ = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_) == SCARD_S_SUCCESS; }
    ~Context() {
        if (valid_) {
            SCardReleaseContext(context_);
        }
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    bool Valid() const { return valid_; }
    SCARDCONTEXT Handle() const { return context_; }

private:
    SCARDCONTEXT context_ = 0;
    bool valid_ = false;
};

std::vector<std::string> ListReaderNames(const Context& context) {
    DWORD length = 0;
    if (SCardListReaders(context.Handle(), nullptr, nullptr, &length) != SCARD_S_SUCCESS || length == 0) {
        return {};
    }
    std::string multiString(length, '\0');
    if (SCardListReaders(context.Handle(), nullptr, multiString.data(), &length) != SCARD_S_SUCCESS) {
        return {};
    }
    // The list can shrink between the two calls, so the buffer is cut to the length reported last.
    multiString.resize(std::min<std::size_t>(length, multiString.size()));
    std::vector<std::string> names;
    std::size_t start = 0;
    // The names come as a multi-string, each ended by a zero and the whole by an extra one:
    // "A\0B\0\0" gives A and B. An empty name marks the end.
    while (start < multiString.size() && multiString[start] != '\0') {
        const std::size_t end = std::min(multiString.find('\0', start), multiString.size());
        names.push_back(multiString.substr(start, end - start));
        start = end + 1;
    }
    std::sort(names.begin(), names.end());
    return names;
}

Reader ToReader(const std::string& name, const SCARD_READERSTATE& state) {
    Reader reader;
    reader.name = name;
    reader.usableCard = (state.dwEventState & SCARD_STATE_PRESENT) != 0 && (state.dwEventState & SCARD_STATE_MUTE) == 0;
    // The reported length is capped at the size of the ATR array, which keeps the copy within it.
    const DWORD atrLength = std::min<DWORD>(state.cbAtr, sizeof state.rgbAtr);
    reader.atr.assign(state.rgbAtr, state.rgbAtr + atrLength);
    return reader;
}

}  // namespace

std::vector<Reader> ReadReaders() {
    Context context;
    if (!context.Valid()) {
        return {};
    }
    const std::vector<std::string> names = ListReaderNames(context);
    if (names.empty()) {
        return {};
    }
    std::vector<SCARD_READERSTATE> states(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Only the pointer is stored, so `names` must stay alive and unchanged until the status
        // call is over.
        states[i].szReader = names[i].c_str();
        // SCARD_STATE_UNAWARE asks for the current state, and with the zero timeout below the call
        // does not wait for a change.
        states[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    const LONG rv = SCardGetStatusChange(context.Handle(), 0, states.data(), static_cast<DWORD>(states.size()));
    std::vector<Reader> readers;
    if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT) {
        return readers;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        readers.push_back(ToReader(names[i], states[i]));
    }
    return readers;
}

}  // namespace tlxtest
