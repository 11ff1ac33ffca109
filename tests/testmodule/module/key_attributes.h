// Attributes a card reports and SoftHSM does not: CKA_MODULUS_BITS on RSA private keys.
#ifndef TLXTEST_KEY_ATTRIBUTES_H
#define TLXTEST_KEY_ATTRIBUTES_H

#include <p11-kit/pkcs11.h>

namespace tlxtest {

// C_GetAttributeValue through SoftHSM; for an RSA private key, CKA_MODULUS_BITS is answered from
// the key's modulus (as for a public key) instead of SoftHSM's CKR_ATTRIBUTE_TYPE_INVALID.
CK_RV GetAttributeValueWithKeySize(const CK_FUNCTION_LIST& hsm, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                   CK_ATTRIBUTE_PTR attributes, CK_ULONG length);

}  // namespace tlxtest

#endif
