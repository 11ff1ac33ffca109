// The CKA_ID that joins a key pair and its certificate: the SHA-1 of the RSA modulus, or of an
// elliptic-curve key's point, the same whether the keys were generated on the card or imported from
// a file (and the one NSS's certutil gives them); and what makes two objects of one key.
#pragma once

#include "token/Attributes.h"

// `modulus` big-endian, leading zero bytes or not; empty for a modulus of zero or none.
Bytes KeyIdentifier(const Bytes& modulus);

// `point` bare (not in its DER OCTET STRING) and uncompressed, as KeyEntry::ecPoint holds it;
// empty for none.
Bytes PointIdentifier(const Bytes& point);

// The same number, whatever leading zero bytes the card gave either; never true for none.
bool SameNumber(const Bytes& a, const Bytes& b);

// Two objects are of one key where their identifiers are equal and not empty. An empty identifier
// says nothing (every key made without one has it): objects without one are of one key only where
// they hold the same public value (an RSA modulus, an elliptic-curve point).
inline bool OfOneKey(const Bytes& id, const Bytes& publicValue, const Bytes& otherId, const Bytes& otherPublicValue)
{
    if (!id.empty() || !otherId.empty())
        return id == otherId;
    return SameNumber(publicValue, otherPublicValue);
}
