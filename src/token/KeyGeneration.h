// What a key pair generation on the card can offer: the curves of elliptic-curve pairs, and the
// card's answer when it does not take one.
#pragma once

#include "token/KeyTypes.h"

#include <p11-kit/pkcs11.h>

#include <vector>

// The curves EC key pairs are generated on, in the order they are offered: P-256, P-384, P-521,
// then brainpoolP256r1, brainpoolP384r1, brainpoolP512r1.
const std::vector<EcCurve>& GenerationCurves();

// The card's answer to a generation on a curve it does not take.
bool RefusesCurve(CK_RV rv);
