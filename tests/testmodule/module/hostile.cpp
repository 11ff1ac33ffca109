#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "hostile.h"
#include "key_attributes.h"
#include "text_fields.h"

namespace tlxtest {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr unsigned kLongValues = TM_HOSTILE_LONG_ID | TM_HOSTILE_LONG_EXPONENT | TM_HOSTILE_LONG_LABEL | TM_HOSTILE_LONG_DATA |
                                  TM_HOSTILE_PADDED_MODULUS;

Bytes CountingBytes(std::size_t length) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    return bytes;
}

// A long but correct exponent: 65537 behind leading zero bytes.
Bytes PaddedExponent() {
    Bytes bytes(TM_HOSTILE_EXPONENT_LEN, 0);
    const std::uint8_t f4[] = {0x01, 0x00, 0x01};
    std::copy(std::begin(f4), std::end(f4), bytes.end() - 3);
    return bytes;
}

Bytes LongLabel() {
    Bytes bytes(TM_HOSTILE_LABEL_LEN);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>('A' + i % 26);
    }
    return bytes;
}

bool IsTolerated(CK_RV rv) {
    return rv == CKR_OK || rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_BUFFER_TOO_SMALL;
}

bool HasAttribute(const CK_FUNCTION_LIST& hsm, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE query{type, nullptr, 0};
    return hsm.C_GetAttributeValue(session, object, &query, 1) == CKR_OK && query.ulValueLen != CK_UNAVAILABLE_INFORMATION;
}

std::optional<CK_OBJECT_CLASS> ClassOf(const CK_FUNCTION_LIST& hsm, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    CK_OBJECT_CLASS objectClass = 0;
    CK_ATTRIBUTE query{CKA_CLASS, &objectClass, sizeof objectClass};
    if (hsm.C_GetAttributeValue(session, object, &query, 1) != CKR_OK) {
        return std::nullopt;
    }
    return objectClass;
}

// The object's real modulus behind TM_HOSTILE_MODULUS_PADDING zero bytes; nothing when it has none.
std::optional<Bytes> PaddedModulus(const CK_FUNCTION_LIST& hsm, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    CK_ATTRIBUTE query{CKA_MODULUS, nullptr, 0};
    if (hsm.C_GetAttributeValue(session, object, &query, 1) != CKR_OK || query.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
        return std::nullopt;
    }
    Bytes padded(TM_HOSTILE_MODULUS_PADDING + query.ulValueLen, 0);
    query.pValue = padded.data() + TM_HOSTILE_MODULUS_PADDING;
    if (hsm.C_GetAttributeValue(session, object, &query, 1) != CKR_OK) {
        return std::nullopt;
    }
    padded.resize(TM_HOSTILE_MODULUS_PADDING + query.ulValueLen);
    return padded;
}

// Answers one attribute the way C_GetAttributeValue must: the length on a size query, the value
// when the buffer is large enough, else CK_UNAVAILABLE_INFORMATION; false when it was too small.
bool AnswerAttribute(CK_ATTRIBUTE& attribute, const Bytes& bytes) {
    if (attribute.pValue == nullptr) {
        attribute.ulValueLen = bytes.size();
        return true;
    }
    if (attribute.ulValueLen < bytes.size()) {
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return false;
    }
    std::memcpy(attribute.pValue, bytes.data(), bytes.size());
    attribute.ulValueLen = bytes.size();
    return true;
}

// The oversized value `flags` give attribute `type` of an object of class `objectClass`, if any (the
// padded modulus, which depends on the object's own, aside).
std::optional<Bytes> HostileValue(unsigned flags, CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE_TYPE type) {
    if (type == CKA_ID && (flags & TM_HOSTILE_LONG_ID) != 0) {
        return CountingBytes(TM_HOSTILE_ID_LEN);
    }
    if (type == CKA_PUBLIC_EXPONENT && (flags & TM_HOSTILE_LONG_EXPONENT) != 0) {
        return PaddedExponent();
    }
    if (type == CKA_LABEL && (flags & TM_HOSTILE_LONG_LABEL) != 0) {
        return LongLabel();
    }
    if (type == CKA_VALUE && objectClass == CKO_DATA && (flags & TM_HOSTILE_LONG_DATA) != 0) {
        return CountingBytes(TM_HOSTILE_DATA_LEN);
    }
    return std::nullopt;
}

// Attributes whose values have no fixed size: byte strings, texts and big integers (numbers,
// booleans, dates and arrays of attributes or mechanisms are not among them).
bool IsVariableLength(CK_ATTRIBUTE_TYPE type) {
    static const std::set<CK_ATTRIBUTE_TYPE> kTypes = {
        CKA_LABEL, CKA_APPLICATION, CKA_VALUE, CKA_OBJECT_ID, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_AC_ISSUER,
        CKA_OWNER, CKA_ATTR_TYPES, CKA_URL, CKA_HASH_OF_SUBJECT_PUBLIC_KEY, CKA_HASH_OF_ISSUER_PUBLIC_KEY,
        CKA_CHECK_VALUE, CKA_SUBJECT, CKA_ID, CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
        CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT, CKA_PUBLIC_KEY_INFO, CKA_PRIME, CKA_SUBPRIME,
        CKA_BASE, CKA_EC_PARAMS, CKA_EC_POINT, CKA_OTP_USER_IDENTIFIER, CKA_OTP_SERVICE_IDENTIFIER,
        CKA_OTP_SERVICE_LOGO, CKA_OTP_SERVICE_LOGO_TYPE, CKA_OTP_COUNTER, CKA_OTP_TIME, CKA_GOSTR3410_PARAMS,
        CKA_GOSTR3411_PARAMS, CKA_GOST28147_PARAMS, CKA_CHAR_SETS, CKA_ENCODING_METHODS, CKA_MIME_TYPES,
        CKA_REQUIRED_CMS_ATTRIBUTES, CKA_DEFAULT_CMS_ATTRIBUTES, CKA_SUPPORTED_CMS_ATTRIBUTES};
    return kTypes.count(type) != 0;
}

// The oversized values of `flags` in place of the real ones, for attributes the object has; the
// others as the module answers them (RSA private keys with their size).
CK_RV GetLongValues(unsigned flags, const CK_FUNCTION_LIST& hsm, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                    CK_ATTRIBUTE_PTR attributes, CK_ULONG length) {
    const std::optional<CK_OBJECT_CLASS> objectClass =
        (flags & kLongValues) != 0 ? ClassOf(hsm, session, object) : std::nullopt;
    if (!objectClass) {
        return GetAttributeValueWithKeySize(hsm, session, object, attributes, length);
    }
    std::vector<std::optional<Bytes>> hostile(length);
    std::vector<CK_ATTRIBUTE> forwarded(attributes, attributes + length);
    for (CK_ULONG i = 0; i < length; ++i) {
        hostile[i] = HostileValue(flags, *objectClass, attributes[i].type);
        if (attributes[i].type == CKA_MODULUS && (flags & TM_HOSTILE_PADDED_MODULUS) != 0) {
            hostile[i] = PaddedModulus(hsm, session, object);
        }
        if (hostile[i] && HasAttribute(hsm, session, object, attributes[i].type)) {
            forwarded[i].pValue = nullptr;  // SoftHSM only sizes it; the hostile value is ours to write
        } else {
            hostile[i].reset();
        }
    }
    CK_RV rv = GetAttributeValueWithKeySize(hsm, session, object, forwarded.data(), length);
    if (!IsTolerated(rv)) {
        return rv;
    }
    bool allFit = true;
    for (CK_ULONG i = 0; i < length; ++i) {
        if (hostile[i]) {
            allFit = AnswerAttribute(attributes[i], *hostile[i]) && allFit;
        } else {
            attributes[i].ulValueLen = forwarded[i].ulValueLen;
        }
    }
    return rv == CKR_OK && !allFit ? CKR_BUFFER_TOO_SMALL : rv;
}

// As if every variable-length value had grown by TM_HOSTILE_GROWTH bytes since the caller's size
// query: a buffer without room for the growth is too small; a large enough one gets the real value.
CK_RV GetGrownValues(unsigned flags, const CK_FUNCTION_LIST& hsm, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                     CK_ATTRIBUTE_PTR attributes, CK_ULONG length) {
    std::vector<CK_ATTRIBUTE> forwarded(attributes, attributes + length);
    std::vector<bool> tooSmall(length, false);
    for (CK_ULONG i = 0; i < length; ++i) {
        if (attributes[i].pValue == nullptr || !IsVariableLength(attributes[i].type)) {
            continue;
        }
        CK_ATTRIBUTE query{attributes[i].type, nullptr, 0};
        if (GetLongValues(flags, hsm, session, object, &query, 1) == CKR_OK && query.ulValueLen != CK_UNAVAILABLE_INFORMATION &&
            attributes[i].ulValueLen < query.ulValueLen + TM_HOSTILE_GROWTH) {
            tooSmall[i] = true;
            forwarded[i].pValue = nullptr;  // SoftHSM only sizes it; the caller's buffer stays untouched
        }
    }
    const CK_RV rv = GetLongValues(flags, hsm, session, object, forwarded.data(), length);
    if (!IsTolerated(rv)) {
        return rv;
    }
    bool allFit = true;
    for (CK_ULONG i = 0; i < length; ++i) {
        attributes[i].ulValueLen = tooSmall[i] ? CK_UNAVAILABLE_INFORMATION : forwarded[i].ulValueLen;
        allFit = allFit && !tooSmall[i];
    }
    return rv == CKR_OK && !allFit ? CKR_BUFFER_TOO_SMALL : rv;
}

// Every value written claims TM_HOSTILE_LENGTH_LIE bytes more than it has.
void LieAboutLengths(CK_ATTRIBUTE_PTR attributes, CK_ULONG length) {
    for (CK_ULONG i = 0; i < length; ++i) {
        if (attributes[i].pValue != nullptr && attributes[i].ulValueLen != CK_UNAVAILABLE_INFORMATION) {
            attributes[i].ulValueLen += TM_HOSTILE_LENGTH_LIE;
        }
    }
}

}  // namespace

CK_RV GetHostileAttributeValue(unsigned flags, const CK_FUNCTION_LIST& hsm, CK_SESSION_HANDLE session,
                               CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes, CK_ULONG length) {
    if (attributes == nullptr || length == 0) {
        return hsm.C_GetAttributeValue(session, object, attributes, length);
    }
    const CK_RV rv = (flags & TM_HOSTILE_GROWING_VALUES) != 0
                         ? GetGrownValues(flags, hsm, session, object, attributes, length)
                         : GetLongValues(flags, hsm, session, object, attributes, length);
    if ((flags & TM_HOSTILE_LYING_LENGTHS) != 0 && IsTolerated(rv)) {
        LieAboutLengths(attributes, length);
    }
    return rv;
}

void MakeTokenStringsInvalid(CK_TOKEN_INFO& info) {
    using namespace std::string_view_literals;
    SetBlankPadded(info.label, sizeof info.label, "Bad\xC3\x28label\xFF\xFE end"sv);
    SetBlankPadded(info.manufacturerID, sizeof info.manufacturerID, "Maker\x80\xBF\xF0\x28\x8C\x28"sv);
    SetBlankPadded(info.model, sizeof info.model, "Model\xE2\x82\xC0"sv);
}

}  // namespace tlxtest
