// Attribute templates and the two-call attribute read, the two shapes every object operation uses.
#pragma once

#include <p11-kit/pkcs11.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct StandardEntryPoints;

using Bytes = std::vector<unsigned char>;

// A template whose attributes stand in the order they were added; it owns every value, so a line
// per attribute is the whole template.
class AttributeTemplate {
public:
    AttributeTemplate() = default;
    // Values may be secrets (private key numbers): they are wiped when the template goes.
    ~AttributeTemplate();
    AttributeTemplate(AttributeTemplate&&) = default;
    AttributeTemplate& operator=(AttributeTemplate&&) = default;

    AttributeTemplate& Add(CK_ATTRIBUTE_TYPE type, CK_BBOOL value);
    AttributeTemplate& AddULong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    AttributeTemplate& Add(CK_ATTRIBUTE_TYPE type, Bytes value);
    AttributeTemplate& Add(CK_ATTRIBUTE_TYPE type, const std::string& bytes);

    // The attributes, valid while the template lives and is not added to.
    CK_ATTRIBUTE_PTR data();
    CK_ULONG size() const { return CK_ULONG(values.size()); }

private:
    std::vector<CK_ATTRIBUTE_TYPE> types;
    std::vector<Bytes> values;
    std::vector<CK_ATTRIBUTE> attributes;
};

// Values longer than this are not read: no object attribute of a card comes near it.
constexpr CK_ULONG kMaxAttributeLength = 1 << 20;

// Reads `types` of one object with the two-call pattern: the lengths first, then the values. Empty
// when either call failed for another reason than a refused attribute (one the module does not
// know, or will not reveal) or, in the values' call, a value grown too long. A value the module
// does not deliver (unknown, sensitive, unavailable, beyond kMaxAttributeLength) comes back empty
// and the others are read; a length the module reports beyond the buffer it was given is never
// trusted.
std::optional<std::vector<Bytes>> ReadAttributes(const StandardEntryPoints& p11, CK_SESSION_HANDLE session,
                                                 CK_OBJECT_HANDLE object, const std::vector<CK_ATTRIBUTE_TYPE>& types);

// One attribute of a one-call read: its type and the room its value gets, enough for what cards
// hold (a number's or a flag's own size for those).
struct AttributeRoom {
    CK_ATTRIBUTE_TYPE type;
    CK_ULONG room;
};
// Rooms of the one-call reads: what cards hold, with room to spare. A value beyond its room is
// read again at its exact size.
constexpr CK_ULONG kIdentifierRoom = 256;
constexpr CK_ULONG kLabelRoom = 256;
constexpr CK_ULONG kNumberRoom = 1024;  // an RSA-8192 modulus
constexpr CK_ULONG kExponentRoom = 16;
constexpr CK_ULONG kCurveRoom = 128;
constexpr CK_ULONG kPointRoom = 256;
constexpr CK_ULONG kCertificateRoom = 4096;

// Whether a value the one-call read left out, without saying why, is wanted all the same: given
// the values delivered (the others empty) and the value's position.
using ValueWanted = std::function<bool(const std::vector<Bytes>& values, size_t index)>;

// Reads `attributes` of one object in one call, each into its room. Values that did not fit, and
// wanted ones the answer left out while another error may have hidden a value too long for its
// room, are read again alone with the two-call pattern; a value of a number's or a flag's size
// that is left out is missing. A module that claims more than it was given room for while saying
// every value fit is read the two-call way; one that fails the combined read for another reason
// than the session's or the object's loss is read one attribute at a time. Empty as ReadAttributes
// is (values missing alone, never beyond kMaxAttributeLength, never beyond what was delivered).
std::optional<std::vector<Bytes>> ReadObject(const StandardEntryPoints& p11, CK_SESSION_HANDLE session,
                                             CK_OBJECT_HANDLE object, const std::vector<AttributeRoom>& attributes,
                                             const ValueWanted& wanted = {});

// A CK_ULONG value as the module stored it; nothing when the value has another size.
std::optional<CK_ULONG> ULongValue(const Bytes& value);
// A CK_BBOOL value whose first byte is 1.
bool FirstByteIsOne(const Bytes& value);
