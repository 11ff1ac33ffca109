// Plain PC/SC look-ups and bounded waits for tests: each call uses a fresh context of its own, so a
// pcscd restart between calls does no harm.
#pragma once

#include <winscard.h>

#include <chrono>
#include <string>
#include <vector>

namespace pcsclab {

inline constexpr std::chrono::milliseconds kDefaultWait{3000};

// True when a context can be established (pcscd answers).
bool DaemonAnswers();
// The readers pcscd lists now, sorted by name; empty when none or when pcscd does not answer.
std::vector<std::string> ListReaders();
// dwEventState of `reader` now (SCardGetStatusChange with timeout 0 from UNAWARE);
// SCARD_STATE_UNKNOWN when pcscd does not know the reader or does not answer.
DWORD ReaderState(const std::string& reader);
// The ATR pcscd reports for the card in `reader` (empty without a usable card).
std::vector<unsigned char> ReaderAtr(const std::string& reader);

// Waits until the reader's state has every bit of `all` and no bit of `none`, sleeping in
// SCardGetStatusChange between changes. False when `timeout` passes first.
bool WaitReaderState(const std::string& reader, DWORD all, DWORD none,
                     std::chrono::milliseconds timeout = kDefaultWait);

enum class CardState {
    Absent,  // EMPTY
    Usable,  // PRESENT, not MUTE
    Mute     // PRESENT|MUTE
};
bool WaitCard(const std::string& reader, CardState state, std::chrono::milliseconds timeout = kDefaultWait);

// Waits until ListReaders() equals `sorted` (sorted by name).
bool WaitReaders(const std::vector<std::string>& sorted, std::chrono::milliseconds timeout = kDefaultWait);

// Texts for failure messages: "PRESENT|MUTE|CHANGED (event 3)".
std::string DescribeState(DWORD state);

}  // namespace pcsclab
