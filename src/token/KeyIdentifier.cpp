/*
 * Both functions drop leading zero bytes before hashing or comparing, so a modulus gives the same
 * result at any width.
 */
#include "token/KeyIdentifier.h"

#include <openssl/evp.h>

#include <algorithm>

Bytes KeyIdentifier(const Bytes& modulus)
{
    // A card may give the modulus with leading zero bytes; the number is the same.
    const auto number = std::find_if(modulus.begin(), modulus.end(), [](unsigned char byte) { return byte != 0; });
    // Without this return, `&*number` below would dereference the end iterator.
    if (number == modulus.end())
        return {};
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (!EVP_Digest(&*number, size_t(modulus.end() - number), digest.data(), &length, EVP_sha1(), nullptr))
        return {};
    digest.resize(length);
    return digest;
}

bool SameNumber(const Bytes& a, const Bytes& b)
{
    const auto significant = [](const Bytes& number) {
        return std::find_if(number.begin(), number.end(), [](unsigned char byte) { return byte != 0; });
    };
    const auto first = significant(a), second = significant(b);
    // Checking `a` suffices: a zero or empty `b` leaves an empty range, which no non-empty one
    // equals.
    return first != a.end() && std::equal(first, a.end(), second, b.end());
}
