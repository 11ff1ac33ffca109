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

} // namespace

std::optional<std::vector<Bytes>> ReadAttributes(const StandardEntryPoints& p11, CK_SESSION_HANDLE session,
                                                 CK_OBJECT_HANDLE object,
                                                 std::initializer_list<CK_ATTRIBUTE_TYPE> types)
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
