// Token information as the module reports it.
#ifndef TLXTEST_TOKEN_INFO_H
#define TLXTEST_TOKEN_INFO_H

#include "module_state.h"
#include "tlxtest_vendor.h"

namespace tlxtest {

// SoftHSM's token information with the test's overrides, the PIN lock states, the protected
// authentication path and hostile strings applied.
void AdjustTokenInfo(const Settings& settings, const Runtime& runtime, CK_TOKEN_INFO& info);

// KX_GetTokenInfo's record of adjusted token information; its user-PIN flags describe the
// signature PIN.
KxTokenInfo ToKxTokenInfo(const CK_TOKEN_INFO& info, const PinState& signaturePin, unsigned long lockAfter);

// The same as a native CK_TOKEN_INFO (the tlxtest_kxnative variant's record): numbers unclamped,
// the user-PIN flags describing the signature PIN.
CK_TOKEN_INFO ToNativeKxTokenInfo(const CK_TOKEN_INFO& info, const PinState& signaturePin, unsigned long lockAfter);

}  // namespace tlxtest

#endif
