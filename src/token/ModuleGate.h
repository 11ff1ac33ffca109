// Every entry point of the module's binding goes through the card thread: the module is called
// from that one thread, one call at a time, in the order the program makes them.
#pragma once

#include <p11-kit/pkcs11.h>

class KeyrionManagerMain;

// The answer of an entry point that may not reach the module because the program is ending.
constexpr CK_RV kCallRefused = CKR_FUNCTION_CANCELED;

// Replaces each bound entry point of `manager` by one that makes the same call on the card thread.
void RouteModuleCalls(KeyrionManagerMain& manager);
