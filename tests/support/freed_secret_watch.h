// Secrets left in released memory. A program linked with freed_secret_watch.cpp allocates every
// C++ object (operator new) from blocks cleared when they are handed out; while a watch is active,
// each block given back (operator delete) is searched for the secret before it is released. The
// C++ heap is where the program's own copies of a PIN or password live (wxString, std::vector);
// the C allocations of the toolkit and of OpenSSL are not searched.
#ifndef TAVRO_TEST_FREED_SECRET_WATCH_H
#define TAVRO_TEST_FREED_SECRET_WATCH_H

#include <cstddef>

namespace tavro::test {

class FreedSecretWatch {
public:
    // A piece of the secret this long (characters, or bytes of its UTF-8 form) in a released block
    // counts as a copy left behind: a buffer emptied with clear() still holds all but its first
    // character.
    static constexpr std::size_t kPiece = 8;

    // Watches for `secretUtf8` (at least kPiece characters, at most 100 bytes), as UTF-8 and as
    // wchar_t (the characters of a wxString), until the watch goes. One watch at a time.
    explicit FreedSecretWatch(const char* secretUtf8);
    ~FreedSecretWatch();
    FreedSecretWatch(const FreedSecretWatch&) = delete;
    FreedSecretWatch& operator=(const FreedSecretWatch&) = delete;

    // Blocks released since the watch started that still held a piece of the secret.
    std::size_t Found() const;

    // False where the sanitizers own the allocator (the program keeps their operator new).
    static bool Available();
};

}  // namespace tavro::test

#endif
