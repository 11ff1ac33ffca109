// Hostile answers: oversized attribute values, lengths that lie, values that grow between size
// query and fetch, and token strings that are not valid UTF-8.
#ifndef TLXTEST_HOSTILE_H
#define TLXTEST_HOSTILE_H

#include "tlxtest_control.h"

namespace tlxtest {

// The hostile flags that change C_GetAttributeValue's answers.
inline constexpr unsigned kHostileAttributeFlags = TM_HOSTILE_LONG_ID | TM_HOSTILE_LONG_EXPONENT | TM_HOSTILE_LONG_LABEL |
                                                   TM_HOSTILE_LONG_DATA | TM_HOSTILE_LYING_LENGTHS |
                                                   TM_HOSTILE_GROWING_VALUES | TM_HOSTILE_PADDED_MODULUS;

// C_GetAttributeValue through SoftHSM, with the hostile values of `flags` in place of the real
// ones (for attributes the object has), and grown values and lying lengths when `flags` say so.
CK_RV GetHostileAttributeValue(unsigned flags, const CK_FUNCTION_LIST& hsm, CK_SESSION_HANDLE session,
                               CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes, CK_ULONG length);

// Token label, manufacturer and model with byte sequences that are not UTF-8.
void MakeTokenStringsInvalid(CK_TOKEN_INFO& info);

}  // namespace tlxtest

#endif
