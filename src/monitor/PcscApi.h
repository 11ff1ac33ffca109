// The PC/SC functions the reader notifier calls, as one table: the system's pcsc-lite in the
// program, a scripted service in tests that need answers a real one cannot give.
#pragma once

#include <winscard.h>

struct PcscApi {
    LONG (*EstablishContext)(DWORD scope, LPCVOID reserved1, LPCVOID reserved2, LPSCARDCONTEXT context);
    LONG (*ReleaseContext)(SCARDCONTEXT context);
    LONG (*IsValidContext)(SCARDCONTEXT context);
    LONG (*ListReaders)(SCARDCONTEXT context, LPCSTR groups, LPSTR readers, LPDWORD length);
    LONG (*GetStatusChange)(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count);
    LONG (*Cancel)(SCARDCONTEXT context);

    // pcsc-lite.
    static const PcscApi& System();
};
