// The CKA_ID that joins a key pair and its certificate: the SHA-1 of the RSA modulus, the same
// whether the keys were generated on the card or imported from a file.
#pragma once

#include "token/Attributes.h"

// `modulus` big-endian, leading zero bytes or not; empty for a modulus of zero or none.
Bytes KeyIdentifier(const Bytes& modulus);
