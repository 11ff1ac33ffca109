/*
 * Hashes public key values into SHA-1 identifiers and compares big-endian numbers. Leading zero
 * bytes are skipped in moduli and comparisons, but a point is hashed exactly as given, so callers
 * must agree on its form.
 */
#include "token/KeyIdentifier.h"

#include <openssl/evp.h>

#include <algorithm>

namespace {

Bytes Sha1(const unsigned char* data, size_t length)
{
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int digestLength = 0;
    if (!EVP_Digest(data, length, digest.data(), &digestLength, EVP_sha1(), nullptr))
        return {};
    digest.resize(digestLength);
    return digest;
}

} // namespace

Bytes KeyIdentifier(const Bytes& modulus)
{
    // A card may give the modulus with leading zero bytes; the number is the same.
    const auto number = std::find_if(modulus.begin(), modulus.end(), [](unsigned char byte) { return byte != 0; });
    if (number == modulus.end())
        return {};
    return Sha1(&*number, size_t(modulus.end() - number));
}

Bytes PointIdentifier(const Bytes& point)
{
    return point.empty() ? Bytes{} : Sha1(point.data(), point.size());
}

bool SameNumber(const Bytes& a, const Bytes& b)
{
    const auto significant = [](const Bytes& number) {
        return std::find_if(number.begin(), number.end(), [](unsigned char byte) { return byte != 0; });
    };
    const auto first = significant(a), second = significant(b);
    // 00 01 02 equals 01 02. The first test keeps two empty or all-zero values from counting as
    // equal.
    return first != a.end() && std::equal(first, a.end(), second, b.end());
}
