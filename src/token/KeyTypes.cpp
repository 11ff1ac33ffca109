/*
 * Brings curve parameters, public points and signatures into one form that the program can name,
 * compare and encode, with OpenSSL doing the parsing. CurveOfParams reads DER parameters as an OID
 * or as a curve's text, and both ways end in CurveOfNid, which fills the EcCurve. That curve then
 * steers BareEcPoint, which takes off a DER wrapper, and UncompressedPoint, which expects the bare
 * result. CertificatePublicValue brings a certificate's EC point to the same uncompressed form.
 */
#include "token/KeyTypes.h"

#include "token/OpenSsl.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

#include <array>
#include <cstring>
#include <memory>

namespace {

using AsnObjectPtr = std::unique_ptr<ASN1_OBJECT, OpenSslDeleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using AsnStringPtr = std::unique_ptr<ASN1_STRING, OpenSslDeleter<ASN1_STRING, ASN1_STRING_free>>;
using EcGroupPtr = std::unique_ptr<EC_GROUP, OpenSslDeleter<EC_GROUP, EC_GROUP_free>>;
using EcPointPtr = std::unique_ptr<EC_POINT, OpenSslDeleter<EC_POINT, EC_POINT_free>>;
using EcdsaSignaturePtr = std::unique_ptr<ECDSA_SIG, OpenSslDeleter<ECDSA_SIG, ECDSA_SIG_free>>;

// Edwards and Montgomery curves: their names, the texts PKCS#11 3.0 allows in place of their OIDs,
// their sizes and the length of their bare public keys.
struct OtherCurve {
    int nid;
    const char* name;
    const char* text;
    unsigned bits;
    size_t keyLength;
};
constexpr std::array<OtherCurve, 4> kOtherCurves = {{
    {NID_ED25519, "Ed25519", "edwards25519", 255, 32},
    {NID_ED448, "Ed448", "edwards448", 448, 57},
    {NID_X25519, "X25519", "curve25519", 255, 32},
    {NID_X448, "X448", "curve448", 448, 56},
}};

// Null also serves as the answer that a curve is not an Edwards or Montgomery one; IsWeierstrass
// and KeyTypeName rely on that.
const OtherCurve* OtherCurveOf(int nid)
{
    for (const OtherCurve& curve : kOtherCurves) {
        if (curve.nid == nid)
            return &curve;
    }
    return nullptr;
}

EcCurve CurveOfNid(int nid, const wxString& oid)
{
    EcCurve curve;
    curve.nid = nid;
    curve.oid = oid;
    if (const OtherCurve* other = OtherCurveOf(nid)) {
        curve.name = other->name;
        curve.bits = other->bits;
        return curve;
    }
    // The NIST name is preferred, so prime256v1 shows as P-256, while brainpoolP256r1 keeps its
    // short name. An undefined nid is kept from OBJ_nid2sn, which would answer with a name for it
    // too and hide the OID.
    const char* nist = nid != NID_undef ? EC_curve_nid2nist(nid) : nullptr;
    const char* shortName = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    curve.name = nist ? wxString(nist) : shortName ? wxString(shortName) : oid;
    if (const EcGroupPtr group{nid != NID_undef ? EC_GROUP_new_by_curve_name(nid) : nullptr})
        curve.bits = unsigned(EC_GROUP_get_degree(group.get()));
    return curve;
}

wxString DottedOid(const ASN1_OBJECT* object)
{
    char text[128];
    const int length = OBJ_obj2txt(text, sizeof text, object, 1);
    // OBJ_obj2txt returns the length the whole text needs even when it cut it short, so an OID
    // that does not fit gives nothing rather than a truncated number.
    return length > 0 && size_t(length) < sizeof text ? wxString(text) : wxString();
}

std::optional<EcCurve> CurveNamedByText(const Bytes& ecParams)
{
    const unsigned char* cursor = ecParams.data();
    const AsnStringPtr text(d2i_ASN1_PRINTABLESTRING(nullptr, &cursor, long(ecParams.size())));
    // The string must fill the whole input; trailing bytes make it no curve name.
    if (!text || cursor != ecParams.data() + ecParams.size())
        return std::nullopt;
    const std::string value(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text.get())),
                            size_t(ASN1_STRING_length(text.get())));
    for (const OtherCurve& curve : kOtherCurves) {
        if (value == curve.text)
            return CurveOfNid(curve.nid, {});
    }
    return std::nullopt;
}

bool IsWeierstrass(const EcCurve& curve)
{
    // Decided by exclusion: a curve OpenSSL has a nid for and that is not in kOtherCurves.
    return curve.nid != NID_undef && !OtherCurveOf(curve.nid);
}

// Whether `point` has the length (and, on a Weierstrass curve, the first byte) of a bare point.
bool LooksBare(const Bytes& point, const EcCurve& curve)
{
    if (point.empty())
        return false;
    // These keys have no leading form byte, so length alone decides: a bare Ed25519 key has 32
    // bytes, a wrapped one 34.
    if (const OtherCurve* other = OtherCurveOf(curve.nid))
        return point.size() == other->keyLength;
    if (!IsWeierstrass(curve) || curve.bits == 0)
        return false;
    // Rounded up to whole bytes: P-256 gives 32, so 65 bytes uncompressed or 33 compressed; P-521
    // gives 66, so 133 or 67.
    const size_t coordinate = (curve.bits + 7) / 8;
    return (point[0] == 0x04 && point.size() == 1 + 2 * coordinate) ||
           ((point[0] == 0x02 || point[0] == 0x03) && point.size() == 1 + coordinate);
}

Bytes OctetStringContent(const Bytes& der)
{
    const unsigned char* cursor = der.data();
    const AsnStringPtr octets(d2i_ASN1_OCTET_STRING(nullptr, &cursor, long(der.size())));
    if (!octets || cursor != der.data() + der.size())
        return {};
    const unsigned char* data = ASN1_STRING_get0_data(octets.get());
    return Bytes(data, data + ASN1_STRING_length(octets.get()));
}

Bytes BignumBytes(const BIGNUM* number)
{
    Bytes bytes(size_t(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    return bytes;
}

Bytes RsaModulus(const EVP_PKEY* key)
{
    BIGNUM* number = nullptr;
    if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &number))
        return {};
    // OpenSSL allocated the number because the pointer was null, so it is freed here. BignumBytes
    // writes it without leading zeros.
    const BignumPtr owned(number);
    return BignumBytes(number);
}

Bytes EcPublicPoint(const EVP_PKEY* key)
{
    char group[64] = {};
    size_t length = 0;
    if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr))
        return {};
    // The first call, without a buffer, only asks for the length; the second fills the buffer.
    if (!EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length) || length == 0)
        return {};
    Bytes point(length);
    if (!EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length))
        return {};
    point.resize(length);
    // The group name may be a NIST name such as P-256 or a short name such as prime256v1, so both
    // lookups are tried. If neither knows it, UncompressedPoint returns the point as it is.
    int nid = EC_curve_nist2nid(group);
    if (nid == NID_undef)
        nid = OBJ_sn2nid(group);
    return UncompressedPoint(point, CurveOfNid(nid, {}));
}

Bytes RawPublicKey(const EVP_PKEY* key)
{
    size_t length = 0;
    if (!EVP_PKEY_get_raw_public_key(key, nullptr, &length) || length == 0)
        return {};
    Bytes value(length);
    if (!EVP_PKEY_get_raw_public_key(key, value.data(), &length))
        return {};
    value.resize(length);
    return value;
}

} // namespace

std::optional<EcCurve> CurveOfParams(const Bytes& ecParams)
{
    if (ecParams.empty())
        return std::nullopt;
    const unsigned char* cursor = ecParams.data();
    const AsnObjectPtr object(d2i_ASN1_OBJECT(nullptr, &cursor, long(ecParams.size())));
    // Not a lone OID: the text form is the other one accepted. Explicit curve parameters are
    // neither, and give no curve.
    if (!object || cursor != ecParams.data() + ecParams.size())
        return CurveNamedByText(ecParams);
    const wxString oid = DottedOid(object.get());
    if (oid.empty())
        return std::nullopt;
    return CurveOfNid(OBJ_obj2nid(object.get()), oid);
}

wxString OidOfCurve(const EcCurve& curve)
{
    // A curve named by text carries no OID, so it is looked up from the nid.
    if (!curve.oid.empty() || curve.nid == NID_undef)
        return curve.oid;
    const ASN1_OBJECT* object = OBJ_nid2obj(curve.nid);
    return object ? DottedOid(object) : wxString();
}

Bytes ParamsOfCurve(int nid)
{
    const ASN1_OBJECT* object = nid != NID_undef ? OBJ_nid2obj(nid) : nullptr;
    const int length = object ? i2d_ASN1_OBJECT(object, nullptr) : 0;
    if (length <= 0)
        return {};
    Bytes der(static_cast<size_t>(length));
    // i2d_ASN1_OBJECT moves the pointer it is given past what it wrote, hence a separate cursor.
    unsigned char* cursor = der.data();
    i2d_ASN1_OBJECT(object, &cursor);
    return der;
}

Bytes BareEcPoint(const Bytes& ecPoint, const std::optional<EcCurve>& curve)
{
    // The bare form is tested first because 0x04 opens both an uncompressed point and a DER OCTET
    // STRING. A bare 65-byte P-256 point whose second byte is 0x3F would otherwise parse as a
    // string of 63 bytes and lose its start.
    if (curve && LooksBare(ecPoint, *curve))
        return ecPoint;
    Bytes content = OctetStringContent(ecPoint);
    // Bytes that are neither form are handed back unchanged, so the caller still has to expect a
    // malformed point.
    return content.empty() ? ecPoint : content;
}

Bytes UncompressedPoint(const Bytes& barePoint, const EcCurve& curve)
{
    if (!IsWeierstrass(curve))
        return barePoint;
    const EcGroupPtr group(EC_GROUP_new_by_curve_name(curve.nid));
    const EcPointPtr point(group ? EC_POINT_new(group.get()) : nullptr);
    // Decoding also checks that the point lies on the curve, so one that does not gives an empty
    // result. A compressed P-256 point of 33 bytes comes out as 65.
    if (!point || !EC_POINT_oct2point(group.get(), point.get(), barePoint.data(), barePoint.size(), nullptr))
        return {};
    const size_t length =
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
    Bytes uncompressed(length);
    if (length == 0 || EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                                          uncompressed.data(), length, nullptr) != length)
        return {};
    return uncompressed;
}

Bytes CertificatePublicValue(const Bytes& certificateDer)
{
    const unsigned char* cursor = certificateDer.data();
    const X509Ptr certificate(d2i_X509(nullptr, &cursor, long(certificateDer.size())));
    // The key is borrowed from the certificate and lives no longer than it; the helpers below copy
    // the value out before it is freed.
    const EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    if (!key)
        return {};
    if (EVP_PKEY_is_a(key, "RSA"))
        return RsaModulus(key);
    if (EVP_PKEY_is_a(key, "EC"))
        return EcPublicPoint(key);
    if (EVP_PKEY_is_a(key, "ED25519") || EVP_PKEY_is_a(key, "ED448"))
        return RawPublicKey(key);
    return {};
}

wxString KeyTypeName(CK_KEY_TYPE type, const Bytes& ecParams)
{
    const std::optional<EcCurve> curve = CurveOfParams(ecParams);
    // Only an Edwards or Montgomery curve replaces the family name: CKK_EC_EDWARDS with
    // edwards25519 gives Ed25519, with unreadable parameters EdDSA.
    const bool otherCurve = curve && OtherCurveOf(curve->nid);
    switch (type) {
    case CKK_RSA: return "RSA";
    case CKK_EC: return "EC";
    case CKK_DSA: return "DSA";
    case CKK_DH: return "DH";
    case CKK_X9_42_DH: return "X9.42 DH";
    case CKK_KEA: return "KEA";
    case CKK_GOSTR3410: return "GOST R 34.10";
    case CKK_EC_EDWARDS: return otherCurve ? curve->name : wxString("EdDSA");
    case kKeyTypeEcMontgomery: return otherCurve ? curve->name : wxString("Montgomery");
    case kKeyTypeUnknown: return {};
    default: return wxString::Format("0x%08lX", static_cast<unsigned long>(type));
    }
}

Bytes EcdsaSignatureDer(const Bytes& raw, size_t halfLength)
{
    // The raw form is r then s, each padded to halfLength: 64 bytes for halves of 32. DER integers
    // drop that padding and gain a zero byte when the top bit is set, so the result's length
    // varies.
    if (halfLength == 0 || raw.size() != 2 * halfLength)
        return {};
    BignumPtr r(BN_bin2bn(raw.data(), int(halfLength), nullptr));
    BignumPtr s(BN_bin2bn(raw.data() + halfLength, int(halfLength), nullptr));
    const EcdsaSignaturePtr signature(ECDSA_SIG_new());
    // ECDSA_SIG_set0 comes last because it takes both numbers over only when it succeeds; on an
    // earlier failure r and s still free them.
    if (!r || !s || !signature || !ECDSA_SIG_set0(signature.get(), r.get(), s.get()))
        return {};
    // The signature owns both numbers now.
    r.release();
    s.release();
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(signature.get(), &der);
    Bytes bytes;
    if (length > 0)
        bytes.assign(der, der + length);
    // i2d_ECDSA_SIG allocated this buffer; after a failure the pointer is still null, which
    // OPENSSL_free accepts.
    OPENSSL_free(der);
    return bytes;
}
