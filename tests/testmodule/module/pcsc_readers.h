// The PC/SC readers as pcscd sees them now.
#ifndef TLXTEST_PCSC_READERS_H
#define TLXTEST_PCSC_READERS_H

#include <cstdint>
#include <string>
#include <vector>

namespace tlxtest {

struct Reader {
    std::string name;
    bool usableCard = false;  // a card is present and not mute
    std::vector<std::uint8_t> atr;
};

// Readers sorted by name in byte order, read through a fresh PC/SC context; none when pcscd is
// not running or has no reader.
std::vector<Reader> ReadReaders();

}  // namespace tlxtest

#endif
