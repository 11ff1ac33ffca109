// Keys' types, curves and points as a card gives them, and the identifier of an elliptic-curve key.
#include "token/KeyIdentifier.h"
#include "token/KeyTypes.h"

#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

Bytes FromHex(const std::string& hex)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A P-256 point whose second byte (0x3F) is also the length of the rest after a tag and a length
// byte: bare, it reads as a DER OCTET STRING of 63 bytes too.
const Bytes kAmbiguousPoint = [] {
    Bytes point(65, 0x11);
    point[0] = 0x04;
    point[1] = 0x3F;
    return point;
}();

// NSS's certutil generated this P-256 key on SoftHSM2 and gave it the CKA_ID below: the SHA-1 of the
// bare uncompressed point (not of CKA_EC_POINT's DER, nor of X alone).
TEST(PointIdentifier, IsWhatCertutilGivesAnEllipticCurveKey)
{
    const Bytes point = FromHex("04d1791aa1158f4d1bf92d7a5c175551cac23d3da15ebe720bfa6d7da6f40c9e3c1a7851cf1ac8ddfcdec"
                                "e30117e6830c3b1d1b549ba054b4656b776e2cdabc28a");
    EXPECT_EQ(PointIdentifier(point), FromHex("6503db2f75c4cf2732c9d8b596998a0165708ac1"));
    EXPECT_TRUE(PointIdentifier({}).empty());
}

TEST(CurveOfParams, NamesTheCurvesPeopleKnowAndTheOthersByTheirOid)
{
    struct Case {
        const char* params;
        const char* name;
        const char* oid;
        unsigned bits;
    };
    const Case cases[] = {
        {"06082a8648ce3d030107", "P-256", "1.2.840.10045.3.1.7", 256},
        {"06052b81040022", "P-384", "1.3.132.0.34", 384},
        {"06052b81040023", "P-521", "1.3.132.0.35", 521},
        {"06092b2403030208010107", "brainpoolP256r1", "1.3.36.3.3.2.8.1.1.7", 256},
        {"06092b240303020801010b", "brainpoolP384r1", "1.3.36.3.3.2.8.1.1.11", 384},
        {"06092b240303020801010d", "brainpoolP512r1", "1.3.36.3.3.2.8.1.1.13", 512},
        {"06032b6570", "Ed25519", "1.3.101.112", 255},
        // PKCS#11 3.0 also lets an Edwards curve be named by text.
        {"130c656477617264733235353139", "Ed25519", "", 255},
        // A curve OpenSSL does not know: its OID, no size.
        {"06062a0304050607", "1.2.3.4.5.6.7", "1.2.3.4.5.6.7", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        const std::optional<EcCurve> curve = CurveOfParams(FromHex(c.params));
        ASSERT_TRUE(curve);
        EXPECT_EQ(curve->name, c.name);
        EXPECT_EQ(curve->oid, c.oid);
        EXPECT_EQ(curve->bits, c.bits);
    }
    // Explicit parameters (a SEQUENCE), trailing bytes and nothing at all name no curve.
    for (const char* params : {"3003020101", "06082a8648ce3d03010700", "", "06"})
        EXPECT_FALSE(CurveOfParams(FromHex(params))) << params;
    EXPECT_EQ(ParamsOfCurve(NID_X9_62_prime256v1), FromHex("06082a8648ce3d030107"));
}

TEST(BareEcPoint, TakesThePointOutOfItsOctetStringOrAsTheCardGaveIt)
{
    const std::optional<EcCurve> p256 = CurveOfParams(FromHex("06082a8648ce3d030107"));
    Bytes point = {0x04};
    point.resize(65, 0x22);
    Bytes wrapped(2 + point.size());
    wrapped[0] = 0x04;
    wrapped[1] = 0x41;
    std::copy(point.begin(), point.end(), wrapped.begin() + 2);
    EXPECT_EQ(BareEcPoint(wrapped, p256), point);
    EXPECT_EQ(BareEcPoint(point, p256), point);
    // A bare point that also reads as an OCTET STRING is taken by its length on the curve.
    EXPECT_EQ(BareEcPoint(kAmbiguousPoint, p256), kAmbiguousPoint);
    // Without a curve, the DER form wins.
    EXPECT_EQ(BareEcPoint(wrapped, std::nullopt), point);
}

TEST(UncompressedPoint, GivesOnePointOneForm)
{
    const std::optional<EcCurve> p256 = CurveOfParams(FromHex("06082a8648ce3d030107"));
    ASSERT_TRUE(p256);
    // The curve's generator, compressed and uncompressed.
    const std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1),
                                                                   &EC_GROUP_free);
    const EC_POINT* generator = EC_GROUP_get0_generator(group.get());
    Bytes compressed(33), uncompressed(65);
    EC_POINT_point2oct(group.get(), generator, POINT_CONVERSION_COMPRESSED, compressed.data(), 33, nullptr);
    EC_POINT_point2oct(group.get(), generator, POINT_CONVERSION_UNCOMPRESSED, uncompressed.data(), 65, nullptr);
    EXPECT_EQ(UncompressedPoint(compressed, *p256), uncompressed);
    EXPECT_EQ(UncompressedPoint(uncompressed, *p256), uncompressed);
    // Not a point of the curve.
    EXPECT_TRUE(UncompressedPoint(kAmbiguousPoint, *p256).empty());
    // An Edwards key stays as it is.
    const std::optional<EcCurve> ed25519 = CurveOfParams(FromHex("06032b6570"));
    ASSERT_TRUE(ed25519);
    EXPECT_EQ(UncompressedPoint(Bytes(32, 0x05), *ed25519), Bytes(32, 0x05));
}

TEST(KeyTypeName, EveryTypeByItsOwnName)
{
    EXPECT_EQ(KeyTypeName(CKK_RSA, {}), "RSA");
    EXPECT_EQ(KeyTypeName(CKK_EC, FromHex("06082a8648ce3d030107")), "EC");
    EXPECT_EQ(KeyTypeName(CKK_DSA, {}), "DSA");
    EXPECT_EQ(KeyTypeName(CKK_EC_EDWARDS, FromHex("06032b6570")), "Ed25519");
    EXPECT_EQ(KeyTypeName(CKK_EC_EDWARDS, {}), "EdDSA");
    EXPECT_EQ(KeyTypeName(kKeyTypeEcMontgomery, FromHex("06032b656e")), "X25519");
    EXPECT_EQ(KeyTypeName(CKK_VENDOR_DEFINED | 1, {}), "0x80000001");
    EXPECT_EQ(KeyTypeName(kKeyTypeUnknown, {}), "");
}

} // namespace
