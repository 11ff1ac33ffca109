#include "token/Attributes.h"

#include "token/KeyrionManagerMain.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

AttributeTemplate::~AttributeTemplate()
{
    for (Bytes& value : values) {
        if (!value.empty())
            OPENSSL_cleanse(value.data(), value.size());
    }
}

AttributeTemplate& AttributeTemplate::Add(CK_ATTRIBUTE_TYPE type, CK_BBOOL value)
{
    // The braces make a vector of one byte holding value; parentheses would take value as the
    // element count.
    return Add(type, Bytes{value});
}

AttributeTemplate& AttributeTemplate::AddULong(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
{
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return Add(type, std::move(bytes));
}

AttributeTemplate& AttributeTemplate::Add(CK_ATTRIBUTE_TYPE type, Bytes value)
{
    types.push_back(type);
    values.push_back(std::move(value));
    return *this;
}

AttributeTemplate& AttributeTemplate::Add(CK_ATTRIBUTE_TYPE type, const std::string& bytes)
{
    return Add(type, Bytes(bytes.begin(), bytes.end()));
}

CK_ATTRIBUTE_PTR AttributeTemplate::data()
{
    // Rebuilt on each call, because the entries point into the value buffers; a pointer from an
    // earlier call is stale after this one. An empty value gets a null pointer and length 0.
    attributes.clear();
    for (size_t i = 0; i < values.size(); ++i)
        attributes.push_back({types[i], values[i].empty() ? nullptr : values[i].data(), CK_ULONG(values[i].size())});
    return attributes.data();
}

namespace {

// The answers of C_GetAttributeValue that still deliver every attribute but the refused ones.
bool DeliveredTheOthers(CK_RV rv)
{
    return rv == CKR_OK || rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID;
}

// Answers that say the session or the object is gone: reading attribute by attribute would only
// meet them again.
bool SessionOrObjectLost(CK_RV rv)
{
    switch (rv) {
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_DEVICE_ERROR:
    case CKR_CRYPTOKI_NOT_INITIALIZED:
    case CKR_OBJECT_HANDLE_INVALID:
    case CKR_USER_NOT_LOGGED_IN:
        return true;
    default:
        return false;
    }
}

// A value of this size or less is a number or a flag: it cannot need more room than its own.
constexpr CK_ULONG kFixedRoom = sizeof(CK_ULONG);

std::vector<CK_ATTRIBUTE_TYPE> TypesOf(const std::vector<AttributeRoom>& attributes)
{
    std::vector<CK_ATTRIBUTE_TYPE> types;
    for (const AttributeRoom& attribute : attributes)
        types.push_back(attribute.type);
    return types;
}

// A module that refuses combined reads: each attribute on its own.
std::vector<Bytes> ReadOneByOne(const StandardEntryPoints& p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                const std::vector<AttributeRoom>& attributes)
{
    std::vector<Bytes> values;
    for (const AttributeRoom& attribute : attributes) {
        const auto value = ReadAttributes(p11, session, object, {attribute.type});
        values.push_back(value ? std::move((*value)[0]) : Bytes{});
    }
    return values;
}

} // namespace

std::optional<std::vector<Bytes>> ReadObject(const StandardEntryPoints& p11, CK_SESSION_HANDLE session,
                                             CK_OBJECT_HANDLE object, const std::vector<AttributeRoom>& attributes,
                                             const ValueWanted& wanted)
{
    std::vector<Bytes> values(attributes.size());
    std::vector<CK_ATTRIBUTE> query(attributes.size());
    for (size_t i = 0; i < attributes.size(); ++i) {
        values[i].assign(attributes[i].room, 0);
        query[i] = {attributes[i].type, values[i].data(), attributes[i].room};
    }
    const CK_RV rv = p11.C_GetAttributeValue(session, object, query.data(), CK_ULONG(query.size()));
    if (!DeliveredTheOthers(rv) && rv != CKR_BUFFER_TOO_SMALL) {
        if (SessionOrObjectLost(rv))
            return std::nullopt;
        return ReadOneByOne(p11, session, object, attributes);
    }
    std::vector<size_t> beyondRoom, leftOut;
    for (size_t i = 0; i < attributes.size(); ++i) {
        const CK_ULONG length = query[i].ulValueLen;
        if (length == CK_UNAVAILABLE_INFORMATION) {
            values[i].clear();
            if (rv != CKR_OK && attributes[i].room > kFixedRoom)
                leftOut.push_back(i);
        } else if (length > attributes[i].room) {
            values[i].clear();
            beyondRoom.push_back(i);
        } else {
            values[i].resize(length);
        }
    }
    // Every value fit, the answer says, yet a length goes beyond its room: no length of this
    // answer is believed; the exact buffers of the two-call read hold the values whole.
    if (rv == CKR_OK && !beyondRoom.empty())
        return ReadAttributes(p11, session, object, TypesOf(attributes));
    // A value left out may be one too long for its room behind another error: asked for again
    // where it is wanted. A value said to need more room is read again with the size asked first
    // (a length given in place of a value is not believed either).
    std::vector<size_t> again = beyondRoom;
    for (size_t i : leftOut) {
        if (!wanted || wanted(values, i))
            again.push_back(i);
    }
    if (again.empty())
        return values;
    std::vector<CK_ATTRIBUTE_TYPE> types;
    for (size_t i : again)
        types.push_back(attributes[i].type);
    if (const auto read = ReadAttributes(p11, session, object, types)) {
        for (size_t j = 0; j < again.size(); ++j)
            values[again[j]] = (*read)[j];
    }
    return values;
}

std::optional<std::vector<Bytes>> ReadAttributes(const StandardEntryPoints& p11, CK_SESSION_HANDLE session,
                                                 CK_OBJECT_HANDLE object, const std::vector<CK_ATTRIBUTE_TYPE>& types)
{
    std::vector<CK_ATTRIBUTE> query;
    for (CK_ATTRIBUTE_TYPE type : types)
        query.push_back({type, nullptr, 0});
    // An attribute the module does not know (an older module's) or will not reveal is missing on
    // its own, its length unavailable; the others' lengths stand.
    if (!DeliveredTheOthers(p11.C_GetAttributeValue(session, object, query.data(), CK_ULONG(query.size()))))
        return std::nullopt;

    std::vector<Bytes> values(query.size());
    for (size_t i = 0; i < query.size(); ++i) {
        const CK_ULONG length = query[i].ulValueLen;
        const bool readable = length != CK_UNAVAILABLE_INFORMATION && length > 0 && length <= kMaxAttributeLength;
        values[i].resize(readable ? length : 0);
        query[i].pValue = readable ? values[i].data() : nullptr;
        query[i].ulValueLen = readable ? length : 0;
    }
    // A refused attribute does not spoil the others (each stands on its own length); any other
    // failure means no value was delivered, whatever the buffers hold.
    const CK_RV rv = p11.C_GetAttributeValue(session, object, query.data(), CK_ULONG(query.size()));
    if (!DeliveredTheOthers(rv) && rv != CKR_BUFFER_TOO_SMALL)
        return std::nullopt;
    for (size_t i = 0; i < query.size(); ++i) {
        const CK_ULONG delivered = query[i].ulValueLen;
        if (delivered == CK_UNAVAILABLE_INFORMATION)
            values[i].clear();
        else
            values[i].resize(std::min<CK_ULONG>(delivered, values[i].size()));
    }
    return values;
}

std::optional<CK_ULONG> ULongValue(const Bytes& value)
{
    if (value.size() != sizeof(CK_ULONG))
        return std::nullopt;
    CK_ULONG number = 0;
    std::memcpy(&number, value.data(), sizeof number);
    return number;
}

bool FirstByteIsOne(const Bytes& value)
{
    return !value.empty() && value[0] == 1;
}
