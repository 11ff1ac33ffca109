// How much key derivation a PKCS#12 file asks for. Its MAC and each of its password-based
// encryptions carry their own iteration count, taken from the file: a hostile file can make a
// single derivation run for many minutes, and needs no valid MAC for it. Such files are refused
// before anything is derived.
#pragma once

#include <openssl/pkcs12.h>

#include <cstdint>

// Far above what exporters write (a few thousand to a few hundred thousand); one derivation at
// the bound takes seconds. For scrypt the bound applies to its work: cost x block size x
// parallelism.
constexpr int64_t kMaxPkcs12Iterations = 10'000'000;

// Whether every count that can be read without the password is within the bound: the MAC's,
// each encrypted container's, and those of the keys in plain containers. Derives nothing.
bool OpenCountsWithinBound(const PKCS12* file);

// Whether the keys sealed in the encrypted containers are within the bound too. Each container
// the password opens is decrypted (its own count must have been checked: OpenCountsWithinBound)
// and the counts of the keys inside are read; a container the password does not open is left to
// the parser, which fails on it. An empty `password` is tried as nothing and as the empty text,
// as PKCS12_parse tries it.
bool SealedCountsWithinBound(const PKCS12* file, const char* password);
