/*
 * Turns a DER certificate into a flat list of labelled rows, each naming its parent by index, from
 * which a tree can be shown. CertificateFields decodes the certificate and adds the top-level rows
 * in display order; the Add functions each lay out one structure under a row they are given, all
 * appending to the same FieldList. Extensions go through a table from identifier to layout
 * function, and whatever is unknown or does not decode falls back to its OID and hex bytes. Text
 * from the certificate passes through OneLineText, so that control characters in it cannot break a
 * row.
 */
#include "token/CertificateFields.h"

#include "token/Attributes.h"
#include "token/KeyTypes.h"
#include "token/OpenSsl.h"
#include "token/Utf8Text.h"

#include <openssl/core_names.h>
#include <openssl/x509v3.h>
#include <wx/intl.h>

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace {

// Hex values up to this length (a SHA-1 hash, a key identifier, most serial numbers) take one row;
// longer ones rows of kHexRowBytes.
constexpr size_t kOneRowBytes = 20;
constexpr size_t kHexRowBytes = 16;

// Upper-case hex pairs separated by colons.
wxString HexText(const unsigned char* bytes, size_t length)
{
    // The colon belongs to the format of every byte but the first, so there is none at the end: 0A
    // 1B gives "0A:1B", and no bytes give an empty text.
    wxString text;
    for (size_t i = 0; i < length; ++i)
        text += wxString::Format(i == 0 ? "%02X" : ":%02X", bytes[i]);
    return text;
}

// Collects the rows. A row is referred to by its index, not by reference, because a later
// push_back may move the vector's elements. A parent is added before its children, so its index is
// already known when they are.
class FieldList {
public:
    // Returns the new row's index, to be passed as `parent` for the rows beneath it.
    size_t Add(size_t parent, const wxString& label)
    {
        fields.push_back({label, parent});
        return fields.size() - 1;
    }
    // A caption that ends in its colon ("Common name:"), then the value.
    size_t Add(size_t parent, const wxString& caption, const wxString& value)
    {
        return Add(parent, caption + ' ' + value);
    }
    // The bytes as hex rows under `parent`, the first row after `sign`.
    void AddHex(size_t parent, const unsigned char* bytes, size_t length, const wxString& sign = wxString())
    {
        // A 20-byte hash takes one row, a 32-byte one two rows of 16, and 21 bytes a row of 16 and
        // one of 5. With no bytes the loop adds nothing, and the parent stands alone.
        const size_t perRow = length <= kOneRowBytes ? kOneRowBytes : kHexRowBytes;
        for (size_t start = 0; start < length; start += perRow)
            Add(parent, (start == 0 ? sign : wxString()) + HexText(bytes + start, std::min(perRow, length - start)));
    }
    void AddHex(size_t parent, const Bytes& bytes) { AddHex(parent, bytes.data(), bytes.size()); }
    // A null string adds no rows, so callers can pass an optional field's pointer as it is.
    void AddHex(size_t parent, const ASN1_STRING* string)
    {
        if (string)
            AddHex(parent, ASN1_STRING_get0_data(string), size_t(ASN1_STRING_length(string)));
    }

    std::vector<CertificateField> fields;
};

// A structure decoded from an extension's value, freed as its ASN.1 item says.
struct ItemFree {
    // The item that decoded the value must also free it: it describes which nested parts there are
    // to release. It therefore travels with the pointer.
    const ASN1_ITEM* item;
    void operator()(void* value) const { ASN1_item_free(static_cast<ASN1_VALUE*>(value), item); }
};
template <typename T>
using Decoded = std::unique_ptr<T, ItemFree>;

// Null when the value does not decode as `item`; the layout functions turn that into their false.
// `T` must be the C type that `item` describes, since the cast is not checked.
template <typename T>
Decoded<T> Decode(const ASN1_OCTET_STRING* data, const ASN1_ITEM* item)
{
    return Decoded<T>(static_cast<T*>(ASN1_item_unpack(data, item)), ItemFree{item});
}

// The DER encoding of an ASN.1 value of any type; empty when it does not encode.
Bytes DerOfType(const ASN1_TYPE* value)
{
    // With a null output pointer OpenSSL allocates the buffer itself; it is copied and then
    // released with OPENSSL_free.
    unsigned char* encoded = nullptr;
    const int length = i2d_ASN1_TYPE(const_cast<ASN1_TYPE*>(value), &encoded);
    if (length <= 0)
        return {};
    Bytes bytes(encoded, encoded + length);
    OPENSSL_free(encoded);
    return bytes;
}

// The object's name as OpenSSL knows it ("sha256WithRSAEncryption"), else its dotted OID.
wxString ObjectText(const ASN1_OBJECT* object, bool numeric)
{
    if (!object)
        return {};
    char small[128];
    // OBJ_obj2txt returns the full length of the text without its terminating zero, even when the
    // buffer cut it short. A text of 127 characters still fits in `small`; one of 128 needs the
    // second call with a buffer of 129.
    const int needed = OBJ_obj2txt(small, sizeof small, object, numeric ? 1 : 0);
    if (needed < 0)
        return {};
    if (size_t(needed) < sizeof small)
        return wxString::FromUTF8(small);
    std::string large(size_t(needed) + 1, '\0');
    OBJ_obj2txt(large.data(), int(large.size()), object, numeric ? 1 : 0);
    // Drops the terminating zero, which would otherwise count as a character of the string.
    large.resize(size_t(needed));
    return wxString::FromUTF8(large);
}

// The dotted number even for an object OpenSSL has a name for, so that what the program does not
// label itself is shown the same way everywhere.
wxString OidText(const ASN1_OBJECT* object)
{
    return ObjectText(object, true);
}

// The name where OpenSSL has one; an algorithm unknown to it still shows, as its dotted number.
wxString AlgorithmText(const ASN1_OBJECT* object)
{
    return ObjectText(object, false);
}

// Decides between text and hex for TextOf. Types outside this list, such as an OCTET STRING or a
// BIT STRING, have no character meaning to convert and are shown as bytes.
bool IsTextType(int type)
{
    switch (type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_T61STRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_BMPSTRING: return true;
    default: return false;
    }
}

// A string of the certificate as one line of text: UTF-8 as it stands, other string types
// converted (BMP, Universal, and T61 as Latin-1); bytes that are not valid text each cost
// themselves. Nothing for a value that is not a string.
std::optional<wxString> TextOf(const ASN1_STRING* string)
{
    if (!string || !IsTextType(ASN1_STRING_type(string)))
        return std::nullopt;
    std::string utf8;
    unsigned char* converted = nullptr;
    // A UTF8String skips OpenSSL's conversion, which refuses the whole string for one bad byte;
    // the -1 sends it to the branch that takes the bytes as they stand, where FromUtf8Replacing
    // deals with bad ones singly. A string of another type that fails to convert ends up in that
    // branch too.
    const int length = ASN1_STRING_type(string) == V_ASN1_UTF8STRING ? -1 : ASN1_STRING_to_UTF8(&converted, string);
    if (length >= 0) {
        utf8.assign(reinterpret_cast<const char*>(converted), size_t(length));
        OPENSSL_free(converted);
    } else {
        utf8.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(string)), size_t(ASN1_STRING_length(string)));
    }
    // Line breaks and other control characters become visible codes here, after decoding, so the
    // test works on characters and not on bytes.
    return OneLineText(FromUtf8Replacing(utf8));
}

// "Caption: text" for a string; a value of another type as the caption over the value's bytes.
void AddStringOrBytes(FieldList& list, size_t parent, const wxString& caption, const ASN1_STRING* value)
{
    if (const std::optional<wxString> text = TextOf(value)) {
        list.Add(parent, caption, *text);
        return;
    }
    // A null value also comes here: TextOf gives nothing for it and AddHex adds no rows, which
    // leaves the caption alone.
    list.AddHex(list.Add(parent, caption), value);
}

// An attribute known only by its OID, as a caption: the OID and its colon.
wxString OidCaption(const ASN1_OBJECT* object)
{
    // TRANSLATORS: an attribute or field known only by its number (an OID), before its value.
    return wxString::Format(_("%s:"), OidText(object));
}

// An object without a case of its own, including one OpenSSL has no identifier for, is captioned
// by its OID, so no attribute of a name is dropped.
wxString AttributeCaption(const ASN1_OBJECT* type)
{
    switch (OBJ_obj2nid(type)) {
    case NID_commonName: return _("Common name:");
    case NID_surname: return _("Surname:");
    case NID_givenName: return _("Given name:");
    case NID_initials: return _("Initials:");
    case NID_generationQualifier: return _("Generation qualifier:");
    case NID_title: return _("Title:");
    case NID_pseudonym: return _("Pseudonym:");
    case NID_organizationName: return _("Organisation:");
    case NID_organizationalUnitName: return _("Organisational unit:");
    case NID_organizationIdentifier: return _("Organisation identifier:");
    case NID_businessCategory: return _("Business category:");
    case NID_streetAddress: return _("Street address:");
    case NID_postalCode: return _("Postal code:");
    case NID_localityName: return _("Locality:");
    case NID_stateOrProvinceName: return _("State or province:");
    case NID_countryName: return _("Country:");
    case NID_pkcs9_emailAddress: return _("E-mail address:");
    case NID_domainComponent: return _("Domain component:");
    case NID_userId: return _("User ID:");
    case NID_serialNumber: return _("Serial number:");
    case NID_description: return _("Description:");
    case NID_dnQualifier: return _("Distinguished name qualifier:");
    default: return OidCaption(type);
    }
}

void AddAttribute(FieldList& list, size_t parent, const X509_NAME_ENTRY* entry)
{
    AddStringOrBytes(list, parent, AttributeCaption(X509_NAME_ENTRY_get_object(entry)), X509_NAME_ENTRY_get_data(entry));
}

// Each attribute of the name on a row of its own, in the name's order.
void AddName(FieldList& list, size_t parent, const X509_NAME* name)
{
    // Attributes that share one relative distinguished name get separate rows like the others; the
    // grouping is not shown.
    for (int i = 0; i < X509_NAME_entry_count(name); ++i)
        AddAttribute(list, parent, X509_NAME_get_entry(name, i));
}

// A number as decimal text (hex for a very large one, as OpenSSL writes it).
wxString IntegerText(const ASN1_INTEGER* number)
{
    // OpenSSL allocates the text, so it is copied into the wxString before being freed.
    char* text = i2s_ASN1_INTEGER(nullptr, number);
    if (!text)
        return {};
    const wxString shown = wxString::FromUTF8(text);
    OPENSSL_free(text);
    return shown;
}

void AddSerialNumber(FieldList& list, size_t parent, const ASN1_INTEGER* serial)
{
    // The heading is added even without a serial number. AddAuthorityKeyIdentifier uses this
    // function as well, for the serial number of the issuer's certificate.
    const size_t row = list.Add(parent, _("Serial number"));
    // OpenSSL stores an ASN1_INTEGER as its magnitude and keeps the sign in the string's type. The
    // DER content FF, which is -1, is held as 01 and shown as "-01"; without the sign it would
    // read as 1.
    if (serial)
        list.AddHex(row, ASN1_STRING_get0_data(serial), size_t(ASN1_STRING_length(serial)),
                    ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER ? "-" : "");
}

// The moment in the local time zone; a time that does not read as one, as the certificate writes it.
wxString DateText(const ASN1_TIME* time)
{
    if (!time)
        return {};
    struct tm universal {};
    // ASN1_TIME_to_tm gives the fields in UTC, for both the two-digit and the four-digit year
    // form.
    if (!ASN1_TIME_to_tm(time, &universal))
        return OneLineText(FromUtf8Replacing(
            std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)), size_t(ASN1_STRING_length(time)))));
    // timegm reads the fields as UTC; mktime would take them for local time and shift the moment
    // by the zone's offset. 12:00:00Z is thus shown as 13:00:00 in a zone one hour ahead.
    return LocalDateText(timegm(&universal));
}

wxString BitsText(int bits)
{
    // The number is given twice: once to choose the plural form, once to fill in the %d.
    return wxString::Format(wxPLURAL("%d bit", "%d bits", unsigned(bits)), bits);
}

BignumPtr NumberOf(const EVP_PKEY* key, const char* name)
{
    // Starting from null makes OpenSSL allocate the number, which then belongs to the returned
    // pointer. If the key has no such parameter it stays null, and callers test for that.
    BIGNUM* number = nullptr;
    EVP_PKEY_get_bn_param(key, name, &number);
    return BignumPtr(number);
}

void AddRsaKey(FieldList& list, size_t parent, const EVP_PKEY* key)
{
    list.Add(parent, _("Key size:"), BitsText(EVP_PKEY_get_bits(key)));
    const size_t modulusRow = list.Add(parent, _("Modulus"));
    if (const BignumPtr modulus = NumberOf(key, OSSL_PKEY_PARAM_RSA_N)) {
        // BN_bn2bin writes exactly BN_num_bytes bytes, without the leading zero that DER puts
        // before a modulus whose top bit is set. A 2048-bit modulus is 256 bytes, hence 16 rows of
        // 16.
        Bytes bytes(size_t(BN_num_bytes(modulus.get())));
        BN_bn2bin(modulus.get(), bytes.data());
        list.AddHex(modulusRow, bytes);
    }
    const BignumPtr exponent = NumberOf(key, OSSL_PKEY_PARAM_RSA_E);
    char* decimal = exponent ? BN_bn2dec(exponent.get()) : nullptr;
    char* hex = exponent ? BN_bn2hex(exponent.get()) : nullptr;
    // Both texts are needed for the row; if the exponent is missing or either conversion fails,
    // the row is left out. OPENSSL_free accepts null, so the frees below need no test.
    if (decimal && hex) {
        // OpenSSL writes whole bytes: "010001" is 0x10001.
        wxString digits = wxString::FromUTF8(hex);
        // Stops at one digit, so that a zero remains "0" and does not become empty.
        while (digits.length() > 1 && digits[0] == '0')
            digits.erase(0, 1);
        list.Add(parent, _("Exponent:"), wxString::Format("%s (0x%s)", decimal, digits));
    }
    OPENSSL_free(decimal);
    OPENSSL_free(hex);
}

// The named curve of an elliptic-curve key's algorithm parameters, with its size.
void AddCurve(FieldList& list, size_t parent, const X509_ALGOR* parameters, const EVP_PKEY* key)
{
    const ASN1_OBJECT* object = nullptr;
    int type = V_ASN1_UNDEF;
    const void* value = nullptr;
    X509_ALGOR_get0(&object, &type, &value, parameters);
    // Only parameters that name a curve by its OID get a curve row. For explicitly written
    // parameters the type is another one, and just the key size is shown.
    if (type == V_ASN1_OBJECT) {
        unsigned char* encoded = nullptr;
        // The OID is encoded again because CurveOfParams takes the parameters in their encoded
        // form. A curve it does not recognise adds no row.
        const int length = i2d_ASN1_OBJECT(static_cast<const ASN1_OBJECT*>(value), &encoded);
        if (length > 0) {
            const std::optional<EcCurve> curve = CurveOfParams(Bytes(encoded, encoded + length));
            // The OID follows in brackets only if it tells something more: a curve whose name is
            // its own OID would otherwise show the same number twice.
            if (curve)
                list.Add(parent, _("Curve:"),
                         curve->oid.empty() || curve->oid == curve->name
                             ? curve->name
                             : wxString::Format("%s (%s)", curve->name, curve->oid));
        }
        OPENSSL_free(encoded);
    }
    if (key)
        list.Add(parent, _("Key size:"), BitsText(EVP_PKEY_get_bits(key)));
}

void AddPublicKey(FieldList& list, size_t parent, X509* certificate)
{
    ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* bits = nullptr;
    int bitsLength = 0;
    X509_ALGOR* parameters = nullptr;
    // The pointers filled in here point into the certificate and must not be freed; they stay
    // valid as long as it does.
    if (!X509_PUBKEY_get0_param(&algorithm, &bits, &bitsLength, &parameters, X509_get_X509_PUBKEY(certificate)))
        return;
    list.Add(parent, _("Algorithm:"), AlgorithmText(algorithm));
    // Null for a key OpenSSL cannot decode: its algorithm and bytes still show.
    const EVP_PKEY* key = X509_get0_pubkey(certificate);
    // RSA keys are shown as modulus and exponent in place of the raw key bytes. An RSA key that
    // did not decode has a null `key` and goes on to the bytes below.
    if (key && (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA || EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA_PSS)) {
        AddRsaKey(list, parent, key);
        return;
    }
    // Tests the algorithm's OID and not the key, so that the curve is still named when OpenSSL
    // could not decode the key itself; AddCurve then leaves out only the size.
    if (OBJ_obj2nid(algorithm) == NID_X9_62_id_ecPublicKey)
        AddCurve(list, parent, parameters, key);
    list.AddHex(list.Add(parent, _("Public key")), bits, size_t(bitsLength));
}

wxString IpAddressText(const ASN1_OCTET_STRING* address)
{
    const int length = ASN1_STRING_length(address);
    char text[INET6_ADDRSTRLEN] = {};
    const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : AF_UNSPEC;
    if (family != AF_UNSPEC && inet_ntop(family, ASN1_STRING_get0_data(address), text, sizeof text))
        return text;
    // Name constraints give an address with its mask: as bytes.
    return HexText(ASN1_STRING_get0_data(address), size_t(length));
}

void AddGeneralName(FieldList& list, size_t parent, const GENERAL_NAME* name)
{
    int type = 0;
    // `value` points into `name`, and `type` tells what it points to. Each case must cast to the
    // type belonging to its tag, as the compiler cannot check the void pointer.
    void* value = GENERAL_NAME_get0_value(name, &type);
    switch (type) {
    case GEN_EMAIL: AddStringOrBytes(list, parent, _("E-mail address:"), static_cast<ASN1_IA5STRING*>(value)); break;
    case GEN_DNS: AddStringOrBytes(list, parent, _("DNS name:"), static_cast<ASN1_IA5STRING*>(value)); break;
    case GEN_URI: AddStringOrBytes(list, parent, _("URI:"), static_cast<ASN1_IA5STRING*>(value)); break;
    case GEN_IPADD: list.Add(parent, _("IP address:"), IpAddressText(static_cast<ASN1_OCTET_STRING*>(value))); break;
    case GEN_RID: list.Add(parent, _("Registered ID:"), OidText(static_cast<ASN1_OBJECT*>(value))); break;
    case GEN_DIRNAME: AddName(list, list.Add(parent, _("Directory name")), static_cast<X509_NAME*>(value)); break;
    case GEN_OTHERNAME: {
        const auto* other = static_cast<OTHERNAME*>(value);
        // The type of the inner value is tested before its union member is read; a principal name
        // encoded otherwise is shown below by its OID and its DER bytes.
        if (OBJ_obj2nid(other->type_id) == NID_ms_upn && other->value->type == V_ASN1_UTF8STRING) {
            AddStringOrBytes(list, parent, _("User principal name:"), other->value->value.utf8string);
            break;
        }
        list.AddHex(list.Add(parent, _("Other name:"), OidText(other->type_id)), DerOfType(other->value));
        break;
    }
    case GEN_X400: list.AddHex(list.Add(parent, _("X.400 address")), static_cast<ASN1_STRING*>(value)); break;
    case GEN_EDIPARTY: {
        unsigned char* encoded = nullptr;
        const int length = i2d_EDIPARTYNAME(static_cast<EDIPARTYNAME*>(value), &encoded);
        // If the encoding fails, the length is negative and passed on as 0, so the heading stays
        // without rows.
        list.AddHex(list.Add(parent, _("EDI party name")), encoded, length > 0 ? size_t(length) : 0);
        OPENSSL_free(encoded);
        break;
    }
    default: break;
    }
}

void AddGeneralNames(FieldList& list, size_t parent, const GENERAL_NAMES* names)
{
    // For a null list sk_GENERAL_NAME_num returns -1 and the loop does not run. The other loops
    // over OpenSSL stacks rely on the same.
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i)
        AddGeneralName(list, parent, sk_GENERAL_NAME_value(names, i));
}

// The set bits of a BIT STRING, named by `names` in bit order; bits beyond the names are left out.
template <size_t N>
void AddBits(FieldList& list, size_t parent, const ASN1_BIT_STRING* bits, const wxString (&names)[N], int first = 0)
{
    // names[i] belongs to bit first + i, and bit 0 is the highest bit of the first byte. A key
    // usage byte of 06 has bits 5 and 6 set, giving "Certificate signing" and "CRL signing". Bits
    // past the end of the string read as not set, so short strings need no check.
    for (size_t i = 0; i < N; ++i) {
        if (ASN1_BIT_STRING_get_bit(bits, first + int(i)))
            list.Add(parent, names[i]);
    }
}

bool AddKeyUsage(FieldList& list, size_t row, const ASN1_OCTET_STRING* data)
{
    const auto usage = Decode<ASN1_BIT_STRING>(data, ASN1_ITEM_rptr(ASN1_BIT_STRING));
    if (!usage)
        return false;
    // The order is that of the bits in the KeyUsage definition, so entries must not be sorted or
    // left out. The texts are built at each call, which translates them into the language in use
    // then.
    const wxString names[] = {_("Digital signature"),   _("Non-repudiation"), _("Key encipherment"),
                              _("Data encipherment"),   _("Key agreement"),   _("Certificate signing"),
                              _("CRL signing"),         _("Encipher only"),   _("Decipher only")};
    AddBits(list, row, usage.get(), names);
    return true;
}

wxString PurposeText(const ASN1_OBJECT* purpose)
{
    switch (OBJ_obj2nid(purpose)) {
    case NID_server_auth: return _("TLS web server authentication");
    case NID_client_auth: return _("TLS web client authentication");
    case NID_code_sign: return _("Code signing");
    case NID_email_protect: return _("E-mail protection");
    case NID_time_stamp: return _("Time stamping");
    case NID_OCSP_sign: return _("OCSP signing");
    case NID_ms_smartcard_login: return _("Smart card logon");
    case NID_anyExtendedKeyUsage: return _("Any purpose");
    // A purpose without a label of its own is shown by number, so that the list of purposes stays
    // complete.
    default: return OidText(purpose);
    }
}

bool AddExtendedKeyUsage(FieldList& list, size_t row, const ASN1_OCTET_STRING* data)
{
    const auto purposes = Decode<EXTENDED_KEY_USAGE>(data, ASN1_ITEM_rptr(EXTENDED_KEY_USAGE));
    if (!purposes)
        return false;
    for (int i = 0; i < sk_ASN1_OBJECT_num(purposes.get()); ++i)
        list.Add(row, PurposeText(sk_ASN1_OBJECT_value(purposes.get(), i)));
    return true;
}

bool AddBasicConstraints(FieldList& list, size_t row, const ASN1_OCTET_STRING* data)
{
    const auto constraints = Decode<BASIC_CONSTRAINTS>(data, ASN1_ITEM_rptr(BASIC_CONSTRAINTS));
    if (!constraints)
        return false;
    list.Add(row, _("Certificate authority:"), constraints->ca ? _("Yes") : _("No"));
    // A null pathlen means that the certificate sets no limit, which differs from a limit of 0;
    // only a limit that is present gets a row.
    if (constraints->pathlen)
        list.Add(row, _("Maximum path length:"), IntegerText(constraints->pathlen));
    return true;
}

bool AddSubjectKeyIdentifier(FieldList& list, size_t row, const ASN1_OCTET_STRING* data)
{
    // The extension's value is an OCTET STRING whose content is itself an encoded OCTET STRING.
    // Decoding the inner one keeps its tag and length bytes out of the identifier shown.
    const auto identifier = Decode<ASN1_OCTET_STRING>(data, ASN1_ITEM_rptr(ASN1_OCTET_STRING));
    if (!identifier)
        return false;
    list.AddHex(row, identifier.get());
    return true;
}

bool AddAuthorityKeyIdentifier(FieldList& list, size_t row, const ASN1_OCTET_STRING* data)
{
    const auto identifier = Decode<AUTHORITY_KEYID>(data, ASN1_ITEM_rptr(AUTHORITY_KEYID));
    if (!identifier)
        return false;
    // All three parts are optional in the extension; each heading is added only with its part.
    if (identifier->keyid)
        list.AddHex(list.Add(row, _("Key identifier")), identifier->keyid);
    if (identifier->issuer)
        AddGeneralNames(list, list.Add(row, _("Issuer")), identifier->issuer);
    if (identifier->serial)
        AddSerialNumber(list, row, identifier->serial);
    return true;
}

// Serves both the subject's and the issuer's alternative names, whose values have the same
// structure; the heading that AddExtension has added tells them apart.
bool AddAlternativeNames(FieldList& list, size_t row, const ASN1_OCTET_STRING* data)
{
    const auto names = Decode<GENERAL_NAMES>(data, ASN1_ITEM_rptr(GENERAL_NAMES));
    if (!names)
        return false;
    AddGeneralNames(list, row, names.get());
    return true;
}

bool AddCrlDistributionPoints(FieldList& list, size_t row, const ASN1_OCTET_STRING* data)
{
    const auto points = Decode<CRL_DIST_POINTS>(data, ASN1_ITEM_rptr(CRL_DIST_POINTS));
    if (!points)
        return false;
    // ReasonFlags: bit 0 is unused.
    const wxString reasons[] = {_("Key compromise"),      _("CA compromise"),          _("Affiliation changed"),
                                _("Superseded"),          _("Cessation of operation"), _("Certificate hold"),
                                _("Privilege withdrawn"), _("AA compromise")};
    for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
        const size_t pointRow = list.Add(row, _("Distribution point"));
        if (const DIST_POINT_NAME* name = point->distpoint) {
            // Type 0 is a full name, a list of general names; otherwise the union holds a fragment
            // of a name, to be read as relative to the issuer's. Reading the wrong member would
            // treat one kind of stack as the other.
            if (name->type == 0) {
                AddGeneralNames(list, pointRow, name->name.fullname);
            } else {
                const size_t relative = list.Add(pointRow, _("Name relative to the CRL issuer"));
                for (int j = 0; j < sk_X509_NAME_ENTRY_num(name->name.relativename); ++j)
                    AddAttribute(list, relative, sk_X509_NAME_ENTRY_value(name->name.relativename, j));
            }
        }
        // The offset 1 puts the first reason at bit 1: a byte of 40 gives "Key compromise".
        if (point->reasons)
            AddBits(list, list.Add(pointRow, _("Reasons")), point->reasons, reasons, 1);
        if (point->CRLissuer)
            AddGeneralNames(list, list.Add(pointRow, _("CRL issuer")), point->CRLissuer);
    }
    return true;
}

bool AddAuthorityInformationAccess(FieldList& list, size_t row, const ASN1_OCTET_STRING* data)
{
    const auto access = Decode<AUTHORITY_INFO_ACCESS>(data, ASN1_ITEM_rptr(AUTHORITY_INFO_ACCESS));
    if (!access)
        return false;
    for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(access.get()); ++i) {
        const ACCESS_DESCRIPTION* description = sk_ACCESS_DESCRIPTION_value(access.get(), i);
        const int method = OBJ_obj2nid(description->method);
        // The method becomes the row and the location, usually a URI, its child. An access method
        // that is neither of the two is named by its OID.
        const wxString methodText = method == NID_ad_OCSP         ? _("OCSP")
                                    : method == NID_ad_ca_issuers ? _("CA issuers")
                                                                  : OidText(description->method);
        AddGeneralName(list, list.Add(row, methodText), description->location);
    }
    return true;
}

void AddUserNotice(FieldList& list, size_t parent, const USERNOTICE* notice)
{
    const size_t row = list.Add(parent, _("User notice"));
    if (const NOTICEREF* reference = notice->noticeref) {
        AddStringOrBytes(list, row, _("Organisation:"), reference->organization);
        wxString numbers;
        // The numbers are joined on one row, so notices 1 and 3 read "1, 3".
        for (int i = 0; i < sk_ASN1_INTEGER_num(reference->noticenos); ++i)
            numbers += (i == 0 ? "" : ", ") + IntegerText(sk_ASN1_INTEGER_value(reference->noticenos, i));
        list.Add(row, _("Notice numbers:"), numbers);
    }
    if (notice->exptext)
        AddStringOrBytes(list, row, _("Explicit text:"), notice->exptext);
}

bool AddCertificatePolicies(FieldList& list, size_t row, const ASN1_OCTET_STRING* data)
{
    const auto policies = Decode<CERTIFICATEPOLICIES>(data, ASN1_ITEM_rptr(CERTIFICATEPOLICIES));
    if (!policies)
        return false;
    for (int i = 0; i < sk_POLICYINFO_num(policies.get()); ++i) {
        const POLICYINFO* policy = sk_POLICYINFO_value(policies.get(), i);
        const size_t policyRow = OBJ_obj2nid(policy->policyid) == NID_any_policy
                                     ? list.Add(row, _("Any policy"))
                                     : list.Add(row, _("Policy:"), OidText(policy->policyid));
        // Qualifiers are optional: without them the stack is null and the policy's row has no
        // children.
        for (int j = 0; j < sk_POLICYQUALINFO_num(policy->qualifiers); ++j) {
            const POLICYQUALINFO* qualifier = sk_POLICYQUALINFO_value(policy->qualifiers, j);
            // The qualifier's OID decides which member of the union `d` is set, so each member may
            // be read only under its own case; `other` holds the value for any OID OpenSSL does
            // not know as one of these two.
            switch (OBJ_obj2nid(qualifier->pqualid)) {
            case NID_id_qt_cps:
                AddStringOrBytes(list, policyRow, _("Certification practice statement:"), qualifier->d.cpsuri);
                break;
            case NID_id_qt_unotice: AddUserNotice(list, policyRow, qualifier->d.usernotice); break;
            default:
                list.AddHex(list.Add(policyRow, _("Qualifier:"), OidText(qualifier->pqualid)),
                            DerOfType(qualifier->d.other));
                break;
            }
        }
    }
    return true;
}

// The extension's name, and the function that lays out its value; none for an extension the
// program does not know.
struct KnownExtension {
    wxString name;
    // Adds its rows beneath the given row and returns true, or returns false when the value does
    // not decode. AddExtension answers a false by falling back to the bytes.
    bool (*add)(FieldList&, size_t, const ASN1_OCTET_STRING*) = nullptr;
};

// To show a further extension, write a layout function with the signature of `add` and give it a
// case here. Identifiers without a case, NID_undef among them, yield nothing and lead to the hex
// form.
std::optional<KnownExtension> Known(int nid)
{
    switch (nid) {
    case NID_key_usage: return KnownExtension{_("Key usage"), AddKeyUsage};
    case NID_ext_key_usage: return KnownExtension{_("Extended key usage"), AddExtendedKeyUsage};
    case NID_basic_constraints: return KnownExtension{_("Basic constraints"), AddBasicConstraints};
    case NID_subject_key_identifier: return KnownExtension{_("Subject key identifier"), AddSubjectKeyIdentifier};
    case NID_authority_key_identifier:
        return KnownExtension{_("Authority key identifier"), AddAuthorityKeyIdentifier};
    case NID_subject_alt_name: return KnownExtension{_("Subject alternative name"), AddAlternativeNames};
    case NID_issuer_alt_name: return KnownExtension{_("Issuer alternative name"), AddAlternativeNames};
    case NID_crl_distribution_points: return KnownExtension{_("CRL distribution points"), AddCrlDistributionPoints};
    case NID_info_access: return KnownExtension{_("Authority information access"), AddAuthorityInformationAccess};
    case NID_certificate_policies: return KnownExtension{_("Certificate policies"), AddCertificatePolicies};
    default: return std::nullopt;
    }
}

wxString ExtensionHeading(const wxString& name, bool critical)
{
    // TRANSLATORS: an extension of a certificate that a program must understand to use it.
    return critical ? wxString::Format(_("%s (critical)"), name) : name;
}

// The extension by its name with its values; one the program does not know, or whose value does
// not decode, by its OID with its bytes.
void AddExtension(FieldList& list, size_t parent, const X509_EXTENSION* extension)
{
    const ASN1_OBJECT* object = X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(extension));
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(extension));
    const bool critical = X509_EXTENSION_get_critical(extension) > 0;
    if (const std::optional<KnownExtension> known = Known(OBJ_obj2nid(object))) {
        // The heading is added before the value is decoded, since the layout function needs its
        // index as parent. If decoding fails, cutting the list back to this size removes the
        // heading and anything below it, so the extension does not appear twice.
        const size_t checkpoint = list.fields.size();
        const size_t row = list.Add(parent, ExtensionHeading(known->name, critical));
        if (known->add(list, row, data))
            return;
        list.fields.resize(checkpoint);
    }
    list.AddHex(list.Add(parent, ExtensionHeading(OidText(object), critical)), data);
}

void AddFingerprint(FieldList& list, const wxString& heading, const EVP_MD* digest, const unsigned char* der,
                    size_t length)
{
    // Large enough for any digest OpenSSL offers; hashLength then holds the length in use, 32 for
    // SHA-256 and 20 for SHA-1. If the digest cannot be computed, the heading is left out too.
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int hashLength = 0;
    if (EVP_Digest(der, length, hash, &hashLength, digest, nullptr))
        list.AddHex(list.Add(kFieldRoot, heading), hash, hashLength);
}

// The control characters below space, DEL with the C1 controls after it, and the Unicode line and
// paragraph separators: characters that are invisible or could start a new line.
bool ShownAsItsCode(wxUint32 c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

} // namespace

wxString OneLineText(const wxString& text)
{
    wxString shown;
    shown.reserve(text.length());
    for (const wxUniChar c : text) {
        const wxUint32 code = c.GetValue();
        if (ShownAsItsCode(code))
            shown += wxString::Format(code <= 0xFF ? "\\%02X" : "\\u%04X", unsigned(code));
        else
            shown += c;
    }
    return shown;
}

wxString LocalDateText(std::time_t moment)
{
    struct tm local {};
    // localtime_r fails for a moment whose year does not fit; the date is then empty.
    if (!localtime_r(&moment, &local))
        return {};
    // TRANSLATORS: how a certificate's validity dates are shown, in strftime's words: %-d the day
    // without a leading zero, %B the month's name, %Y the year, %H:%M:%S the time, %Z the time zone.
    // xgettext:no-c-format
    const wxString format = _("%-d %B %Y %H:%M:%S %Z");
    char written[256];
    // strftime returns 0 when the result does not fit the buffer, whose content is then undefined.
    // The string is built from the returned length, so that case gives an empty text.
    const size_t length = std::strftime(written, sizeof written, format.utf8_str(), &local);
    return FromUtf8Replacing(std::string(written, length));
}

std::vector<CertificateField> CertificateFields(const unsigned char* der, size_t length)
{
    // d2i_X509 moves the pointer it is given, so it gets a copy and `der` keeps marking the start.
    // Null or undecodable input gives an empty list.
    const unsigned char* cursor = der;
    const X509Ptr certificate(der ? d2i_X509(nullptr, &cursor, long(length)) : nullptr);
    if (!certificate)
        return {};
    // The fingerprints are those of the certificate's bytes as the card holds them.
    const size_t encoded = size_t(cursor - der);
    FieldList list;
    AddFingerprint(list, _("SHA-256 fingerprint"), EVP_sha256(), der, encoded);
    AddFingerprint(list, _("SHA-1 fingerprint"), EVP_sha1(), der, encoded);

    X509* x509 = certificate.get();
    // The encoded version counts from zero: a version 3 certificate holds 2.
    list.Add(kFieldRoot, _("Version:"), wxString::Format("%ld", X509_get_version(x509) + 1));
    AddSerialNumber(list, kFieldRoot, X509_get0_serialNumber(x509));
    // This is the algorithm named inside the signed part; the one beside the signature itself
    // comes near the end, under the same caption. Both are shown because the certificate carries
    // both.
    list.Add(kFieldRoot, _("Signature algorithm:"), AlgorithmText(X509_get0_tbs_sigalg(x509)->algorithm));
    AddName(list, list.Add(kFieldRoot, _("Issuer")), X509_get_issuer_name(x509));
    const size_t validity = list.Add(kFieldRoot, _("Validity"));
    list.Add(validity, _("Not before:"), DateText(X509_get0_notBefore(x509)));
    list.Add(validity, _("Not after:"), DateText(X509_get0_notAfter(x509)));
    AddName(list, list.Add(kFieldRoot, _("Subject")), X509_get_subject_name(x509));
    AddPublicKey(list, list.Add(kFieldRoot, _("Subject public key info")), x509);

    const ASN1_BIT_STRING* issuerId = nullptr;
    const ASN1_BIT_STRING* subjectId = nullptr;
    // These are optional, and the pointers stay null when absent. Like the other get0 results they
    // belong to the certificate.
    X509_get0_uids(x509, &issuerId, &subjectId);
    if (issuerId)
        list.AddHex(list.Add(kFieldRoot, _("Issuer unique ID")), issuerId);
    if (subjectId)
        list.AddHex(list.Add(kFieldRoot, _("Subject unique ID")), subjectId);

    const STACK_OF(X509_EXTENSION)* extensions = X509_get0_extensions(x509);
    // Also false for a certificate without extensions, where the stack is null and its count -1,
    // so no empty heading appears.
    if (sk_X509_EXTENSION_num(extensions) > 0) {
        const size_t row = list.Add(kFieldRoot, _("Extensions"));
        for (int i = 0; i < sk_X509_EXTENSION_num(extensions); ++i)
            AddExtension(list, row, sk_X509_EXTENSION_value(extensions, i));
    }

    const ASN1_BIT_STRING* signature = nullptr;
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(&signature, &algorithm, x509);
    list.Add(kFieldRoot, _("Signature algorithm:"), AlgorithmText(algorithm->algorithm));
    list.AddHex(list.Add(kFieldRoot, _("Signature value")), signature);
    // The rows hold their own text and nothing that points into the certificate, so they outlive
    // it when it is freed here.
    return list.fields;
}
