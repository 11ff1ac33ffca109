// Hostile answers: oversized attribute values and token strings that are not valid UTF-8.
#ifndef TLXTEST_HOSTILE_H
#define TLXTEST_HOSTILE_H

#include "tlxtest_control.h"

namespace tlxtest {

// C_GetAttributeValue through SoftHSM, with the hostile values of `flags` in place of the real
// ones (for attributes the object has).
CK_RV GetHostileAttributeValue(unsigned flags, const CK_FUNCTION_LIST& hsm, CK_SESSION_HANDLE session,
                               CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes, CK_ULONG length);

// Token label, manufacturer and model with byte sequences that are not UTF-8.
void MakeTokenStringsInvalid(CK_TOKEN_INFO& info);

}  // namespace tlxtest

#endif
