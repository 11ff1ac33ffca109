/*
 * Answers an attribute query by splitting the caller's template in two. Every attribute but
 * CKA_MODULUS_BITS goes to SoftHSM in a copied template, and the bit size is worked out here from
 * the modulus that SoftHSM returns for the key. A template without that attribute, or an object
 * that is not an RSA private key, goes to SoftHSM unsplit. Nothing is kept between calls.
 */
#include "key_attributes.h"

#include <cstring>
#include <vector>

namespace tlxtest {

namespace {

bool IsRsaPrivateKey(const CK_FUNCTION_LIST& hsm, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    CK_OBJECT_CLASS objectClass = 0;
    CK_KEY_TYPE keyType = 0;
    CK_ATTRIBUTE query[] = {{CKA_CLASS, &objectClass, sizeof objectClass}, {CKA_KEY_TYPE, &keyType, sizeof keyType}};
    return hsm.C_GetAttributeValue(session, object, query, 2) == CKR_OK && objectClass == CKO_PRIVATE_KEY &&
           keyType == CKK_RSA;
}

// The modulus's size in bits, 0 when it cannot be read.
CK_ULONG ModulusBits(const CK_FUNCTION_LIST& hsm, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    // A null buffer makes the first call report only the length; the second call fills a buffer of
    // that size.
    CK_ATTRIBUTE query{CKA_MODULUS, nullptr, 0};
    if (hsm.C_GetAttributeValue(session, object, &query, 1) != CKR_OK || query.ulValueLen == 0 ||
        query.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
        return 0;
    }
    std::vector<unsigned char> modulus(query.ulValueLen);
    query.pValue = modulus.data();
    if (hsm.C_GetAttributeValue(session, object, &query, 1) != CKR_OK) {
        return 0;
    }
    // Leading zero bytes and the zero bits at the top of the first used byte do not count. For 00
    // 01 00, two bytes remain, so 16 bits, and 0x01 needs seven shifts to reach its top bit, which
    // gives 9. An all-zero modulus leaves early, because the shift loop would never end on a zero
    // byte.
    std::size_t first = 0;
    while (first < modulus.size() && modulus[first] == 0) {
        ++first;
    }
    if (first == modulus.size()) {
        return 0;
    }
    CK_ULONG bits = (modulus.size() - first) * 8;
    for (unsigned char top = modulus[first]; (top & 0x80) == 0; top = static_cast<unsigned char>(top << 1)) {
        --bits;
    }
    return bits;
}

// Follows the C_GetAttributeValue convention: a null pValue asks for the length only, and a short
// buffer is marked in ulValueLen and left unwritten.
CK_RV AnswerModulusBits(CK_ATTRIBUTE& attribute, CK_ULONG bits) {
    if (attribute.pValue == nullptr) {
        attribute.ulValueLen = sizeof bits;
        return CKR_OK;
    }
    if (attribute.ulValueLen < sizeof bits) {
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_BUFFER_TOO_SMALL;
    }
    std::memcpy(attribute.pValue, &bits, sizeof bits);
    attribute.ulValueLen = sizeof bits;
    return CKR_OK;
}

}  // namespace

CK_RV GetAttributeValueWithKeySize(const CK_FUNCTION_LIST& hsm, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                   CK_ATTRIBUTE_PTR attributes, CK_ULONG length) {
    std::vector<CK_ULONG> bitsAt;
    for (CK_ULONG i = 0; attributes != nullptr && i < length; ++i) {
        if (attributes[i].type == CKA_MODULUS_BITS) {
            bitsAt.push_back(i);
        }
    }
    if (bitsAt.empty() || !IsRsaPrivateKey(hsm, session, object)) {
        return hsm.C_GetAttributeValue(session, object, attributes, length);
    }
    // SoftHSM answers the others; the size is the module's own.
    std::vector<CK_ATTRIBUTE> others;
    // positions[k] is the index in the caller's template of others[k].
    std::vector<CK_ULONG> positions;
    for (CK_ULONG i = 0; i < length; ++i) {
        if (attributes[i].type != CKA_MODULUS_BITS) {
            others.push_back(attributes[i]);
            positions.push_back(i);
        }
    }
    CK_RV rv = others.empty() ? CKR_OK
                              : hsm.C_GetAttributeValue(session, object, others.data(), static_cast<CK_ULONG>(others.size()));
    // The copies share the caller's value buffers, so only the lengths have to be carried back.
    // This happens on failure too, since ulValueLen then tells which attribute failed.
    for (std::size_t k = 0; k < others.size(); ++k) {
        attributes[positions[k]].ulValueLen = others[k].ulValueLen;
    }
    const CK_ULONG bits = ModulusBits(hsm, session, object);
    for (CK_ULONG i : bitsAt) {
        const CK_RV own = AnswerModulusBits(attributes[i], bits);
        // An error from SoftHSM takes precedence, yet the sizes are still filled in.
        if (rv == CKR_OK) {
            rv = own;
        }
    }
    return rv;
}

}  // namespace tlxtest
