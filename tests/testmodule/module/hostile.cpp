#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "hostile.h"
#include "text_fields.h"

namespace tlxtest {

namespace {

using Bytes = std::vector<std::uint8_t>;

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

// The oversized value `flags` give attribute `type` of an object of class `objectClass`, if any.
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

}  // namespace

CK_RV GetHostileAttributeValue(unsigned flags, const CK_FUNCTION_LIST& hsm, CK_SESSION_HANDLE session,
                               CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes, CK_ULONG length) {
    const std::optional<CK_OBJECT_CLASS> objectClass = ClassOf(hsm, session, object);
    if (attributes == nullptr || !objectClass) {
        return hsm.C_GetAttributeValue(session, object, attributes, length);
    }
    std::vector<std::optional<Bytes>> hostile(length);
    std::vector<CK_ATTRIBUTE> forwarded(attributes, attributes + length);
    for (CK_ULONG i = 0; i < length; ++i) {
        hostile[i] = HostileValue(flags, *objectClass, attributes[i].type);
        if (hostile[i] && HasAttribute(hsm, session, object, attributes[i].type)) {
            forwarded[i].pValue = nullptr;  // SoftHSM only sizes it; the hostile value is ours to write
        } else {
            hostile[i].reset();
        }
    }
    CK_RV rv = hsm.C_GetAttributeValue(session, object, forwarded.data(), length);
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

void MakeTokenStringsInvalid(CK_TOKEN_INFO& info) {
    using namespace std::string_view_literals;
    SetBlankPadded(info.label, sizeof info.label, "Bad\xC3\x28label\xFF\xFE end"sv);
    SetBlankPadded(info.manufacturerID, sizeof info.manufacturerID, "Maker\x80\xBF\xF0\x28\x8C\x28"sv);
    SetBlankPadded(info.model, sizeof info.model, "Model\xE2\x82\xC0"sv);
}

}  // namespace tlxtest
