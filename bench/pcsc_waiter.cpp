// The anchor of the idle figure: a bare PC/SC client that waits, without a time-out, for any
// change of any reader or of the reader list, and does nothing else.
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <cstdio>
#include <string>
#include <vector>

int main()
{
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
        std::fprintf(stderr, "pcsc_waiter: no PC/SC service\n");
        return 1;
    }
    for (;;) {
        DWORD length = 0;
        std::vector<char> names;
        if (SCardListReaders(context, nullptr, nullptr, &length) == SCARD_S_SUCCESS) {
            names.resize(length);
            SCardListReaders(context, nullptr, names.data(), &length);
        }
        std::vector<std::string> readers;
        for (size_t at = 0; at < names.size() && names[at]; at += readers.back().size() + 1)
            readers.emplace_back(&names[at]);
        readers.emplace_back("\\\\?PnP?\\Notification");
        std::vector<SCARD_READERSTATE> states(readers.size());
        for (size_t i = 0; i < readers.size(); ++i) {
            states[i].szReader = readers[i].c_str();
            states[i].dwCurrentState = SCARD_STATE_UNAWARE;
        }
        // The current states, then a wait for the next change.
        SCardGetStatusChange(context, 0, states.data(), DWORD(states.size()));
        for (SCARD_READERSTATE& state : states)
            state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
        const LONG rv = SCardGetStatusChange(context, INFINITE, states.data(), DWORD(states.size()));
        if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT)
            return 1;
    }
}
