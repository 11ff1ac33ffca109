/*
 * Replaces the global operator new and delete so that each block they release can be searched for
 * a secret. The watch's constructor copies the secret into fixed global arrays and raises a flag;
 * Release reads both and counts the blocks that match. This state is shared by the whole process,
 * which is why only one watch can run at a time.
 */
#include "freed_secret_watch.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro, Clang through __has_feature below.
#define TAVRO_WATCH_AVAILABLE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRO_WATCH_AVAILABLE 0
#endif
#endif
#ifndef TAVRO_WATCH_AVAILABLE
#define TAVRO_WATCH_AVAILABLE 1
#endif

namespace tavro::test {

namespace {

// Enough for the wide form too, since each character takes at least one byte of UTF-8.
constexpr std::size_t kMaxSecret = 100;

// The secret in both forms. Written only while no watch is active; read by every release while
// one is (the flag's release/acquire orders them).
char narrowSecret[kMaxSecret];
std::size_t narrowLength = 0;
wchar_t wideSecret[kMaxSecret];
// Counted in wchar_t elements, not bytes.
std::size_t wideLength = 0;
std::atomic<bool> watching{false};
std::atomic<std::size_t> found{0};

// The code points of UTF-8 text (no validation: the tests' own literals).
std::size_t DecodeUtf8(const char* text, std::size_t length, wchar_t* out) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < length; ++count) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many bytes follow. For C3 A9, one follows: C3 & 1F gives 03, and
        // (03 << 6) | 29 gives E9.
        const std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        unsigned value = extra == 0 ? lead : lead & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra && i + k < length; ++k)
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out[count] = static_cast<wchar_t>(value);
        i += extra + 1;
    }
    return count;
}

}  // namespace

FreedSecretWatch::FreedSecretWatch(const char* secretUtf8) {
    const std::size_t length = std::strlen(secretUtf8);
    if (watching.load() || length > kMaxSecret || length < kPiece)
        throw std::logic_error("one watch at a time, for a secret of 8 to 100 bytes");
    std::memcpy(narrowSecret, secretUtf8, length);
    narrowLength = length;
    wideLength = DecodeUtf8(secretUtf8, length, wideSecret);
    found.store(0);
    // Raised last, so that a thread that sees the flag also sees the complete secret.
    watching.store(true, std::memory_order_release);
}

FreedSecretWatch::~FreedSecretWatch() {
    watching.store(false);
}

std::size_t FreedSecretWatch::Found() const {
    return found.load();
}

// When this is false nothing is searched and Found stays 0, so a test should ask here before
// relying on that count.
bool FreedSecretWatch::Available() {
    return TAVRO_WATCH_AVAILABLE;
}

#if TAVRO_WATCH_AVAILABLE

namespace {

// Tries every run of kPiece units: a secret of 12 has five, starting at 0 to 4. `unit` is the size
// of one in bytes; a `length` below kPiece matches nothing.
bool HoldsPiece(const void* block, std::size_t size, const void* secret, std::size_t length, std::size_t unit) {
    for (std::size_t start = 0; start + FreedSecretWatch::kPiece <= length; ++start) {
        if (memmem(block, size, static_cast<const char*>(secret) + start * unit, FreedSecretWatch::kPiece * unit))
            return true;
    }
    return false;
}

// operator new must return a real pointer even for size 0, hence the 1. The whole usable size is
// cleared, not just `size`, because Release searches all of it.
void* Allocate(std::size_t size) noexcept {
    void* block = std::malloc(size ? size : 1);
    // Cleared, so that what a block holds when it goes was written while it was in use.
    if (block)
        std::memset(block, 0, malloc_usable_size(block));
    return block;
}

// The search has to come before free, while the block is still owned. A block holding both forms
// counts once.
void Release(void* block) noexcept {
    if (block && watching.load(std::memory_order_acquire)) {
        const std::size_t size = malloc_usable_size(block);
        if (HoldsPiece(block, size, narrowSecret, narrowLength, 1) ||
            HoldsPiece(block, size, wideSecret, wideLength, sizeof(wchar_t)))
            found.fetch_add(1);
    }
    std::free(block);
}

}  // namespace

#endif

}  // namespace tavro::test

#if TAVRO_WATCH_AVAILABLE

// The replaceable allocation functions (the aligned forms keep the library's own, which pair
// among themselves).
void* operator new(std::size_t size) {
    if (void* block = tavro::test::Allocate(size))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return tavro::test::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return tavro::test::Allocate(size);
}
void operator delete(void* block) noexcept {
    tavro::test::Release(block);
}
void operator delete[](void* block) noexcept {
    tavro::test::Release(block);
}
// The size passed in is not needed: Release asks malloc for the usable size, which may be larger.
void operator delete(void* block, std::size_t) noexcept {
    tavro::test::Release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    tavro::test::Release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    tavro::test::Release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    tavro::test::Release(block);
}

#endif
