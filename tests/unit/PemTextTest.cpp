/*
 * Tests that the PEM texts built from a DER certificate, from RSA numbers in hex and from curve
 * parameters with a point hold exactly what went in. The success tests start from a freshly
 * generated key, build the text and let OpenSSL read it back, so the result is judged by a second
 * parser and not by a stored sample. Most of them also check the layout of the text line by line.
 * Input that cannot give a certificate or key must yield an empty string, which is how these
 * functions report failure.
 */
#include "token/PemText.h"

#include "self_signed.h"
#include "token/HexString.h"
#include "token/KeyTypes.h"

#include <gtest/gtest.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <sstream>

namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The BIO reads straight from the string's memory without copying it, so the text must outlive the
// BIO. A temporary string is fine only while both are used within one full expression.
BioPtr Reading(const std::string& text)
{
    return BioPtr(BIO_new_mem_buf(text.data(), int(text.size())), BIO_free);
}

// Every line of a PEM text: the two marker lines around base64 lines of at most 64 characters.
void ExpectPemLines(const std::string& text, const std::string& label)
{
    // A fatal assertion in a helper leaves only the helper, not the calling test. Here it keeps
    // text.back() below from running on an empty string.
    ASSERT_FALSE(text.empty());
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "-----BEGIN " + label + "-----");
    std::string last;
    while (std::getline(lines, line)) {
        // The check runs one line behind the reading: each pass tests the line before the current
        // one. The END marker, with its dashes and blanks, is therefore never tested as base64.
        if (!last.empty()) {
            EXPECT_LE(last.size(), 64u);
            EXPECT_EQ(last.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                      std::string::npos)
                << last;
        }
        last = line;
    }
    EXPECT_EQ(last, "-----END " + label + "-----");
    // getline strips line ends, so the loop cannot tell whether the last line had one.
    EXPECT_EQ(text.back(), '\n');
}

TEST(PemText, CertificateReadsBackAsItsDer)
{
    const tavro::test::RsaKey key = tavro::test::GenerateRsaKey(1024);
    const tavro::test::Bytes der = tavro::test::MakeSelfSignedCertificate(*key, "Alice").der;

    const std::string pem = CertificatePem(der.data(), der.size());
    ExpectPemLines(pem, "CERTIFICATE");
    const std::unique_ptr<X509, decltype(&X509_free)> read(
        PEM_read_bio_X509(Reading(pem).get(), nullptr, nullptr, nullptr), X509_free);
    ASSERT_NE(read, nullptr);
    // Given a null pointer, i2d_X509 allocates the buffer itself, and the caller must release it
    // with OPENSSL_free. That is a macro, hence the lambda as deleter.
    unsigned char* encoded = nullptr;
    const int length = i2d_X509(read.get(), &encoded);
    auto release = [](unsigned char* bytes) { OPENSSL_free(bytes); };
    const std::unique_ptr<unsigned char, decltype(release)> owned(encoded, release);
    EXPECT_EQ(tavro::test::Bytes(encoded, encoded + length), der);

    EXPECT_EQ(CertificatePem(der.data(), 0), "");
    EXPECT_EQ(CertificatePem(nullptr, 4), "");
}

TEST(PemText, PublicKeyIsTheKeyOfTheNumbers)
{
    const tavro::test::RsaKey key = tavro::test::GenerateRsaKey(1024);
    const tavro::test::RsaKeyParts parts = tavro::test::PartsOf(*key);
    const wxString modulus = HexString(parts.modulus.data(), parts.modulus.size());
    const wxString exponent = HexString(parts.publicExponent.data(), parts.publicExponent.size());

    // Hex digits must be accepted in either case.
    for (const std::string& modulusHex : {modulus.ToStdString(), modulus.Lower().ToStdString()}) {
        const std::string pem = RsaPublicKeyPem(modulusHex, exponent.ToStdString());
        ExpectPemLines(pem, "PUBLIC KEY");
        const tavro::test::RsaKey read(PEM_read_bio_PUBKEY(Reading(pem).get(), nullptr, nullptr, nullptr));
        ASSERT_NE(read, nullptr);
        // EVP_PKEY_eq gives 1 for equal keys, 0 for different ones and negative values for keys it
        // cannot compare, so a plain truth test would let an error pass as a match.
        EXPECT_EQ(EVP_PKEY_eq(read.get(), key.get()), 1);
    }
}

TEST(PemText, NoKeyWithoutBothNumbersInHex)
{
    // Each row spoils one number only. A lenient parser such as BN_hex2bn would accept the last
    // three: it stops at the first character that is no hex digit, reading "C35G0B" as C35, and
    // takes a leading minus sign.
    const struct {
        const char* modulus;
        const char* exponent;
    } cases[] = {{"", "010001"}, {"C35A0B", ""}, {"C35G0B", "010001"}, {"-C35A0B", "010001"}, {"C35A0B", "01 00 01"}};
    for (const auto& c : cases)
        EXPECT_EQ(RsaPublicKeyPem(c.modulus, c.exponent), "") << c.modulus << " / " << c.exponent;
}

// A key on each curve cards use, and Ed25519: the PEM key OpenSSL reads back is the very key.
TEST(PemText, CurveKeyIsTheKeyOfItsCurveAndPoint)
{
    for (const char* curve : {"P-256", "P-384", "P-521", "brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1",
                              "Ed25519"}) {
        // Names the curve in failures reported from inside ExpectPemLines too.
        SCOPED_TRACE(curve);
        const tavro::test::RsaKey key = std::string(curve) == "Ed25519" ? tavro::test::GenerateEd25519Key()
                                                                         : tavro::test::GenerateEcKey(curve);
        const tavro::test::EcKeyParts parts = tavro::test::EcPartsOf(*key);

        const std::string pem = CurvePublicKeyPem(parts.params, parts.point);
        ExpectPemLines(pem, "PUBLIC KEY");
        const tavro::test::RsaKey read(PEM_read_bio_PUBKEY(Reading(pem).get(), nullptr, nullptr, nullptr));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(EVP_PKEY_eq(read.get(), key.get()), 1);
    }
}

// A card may keep a point compressed: its PEM key is the same key.
TEST(PemText, CompressedPointGivesTheSameKey)
{
    const tavro::test::RsaKey key = tavro::test::GenerateEcKey("P-256");
    const tavro::test::EcKeyParts parts = tavro::test::EcPartsOf(*key);
    // An uncompressed P-256 point is 65 bytes: a format byte, 32 of X and 32 of Y. The first 33
    // are the format byte and X.
    Bytes compressed(parts.point.begin(), parts.point.begin() + 33);
    // The new format byte carries the parity of Y, found in the lowest bit of its last byte: a Y
    // ending in 0x5B gives 0x03, one ending in 0x5A gives 0x02.
    compressed[0] = (parts.point.back() & 1) ? 0x03 : 0x02;

    const tavro::test::RsaKey read(
        PEM_read_bio_PUBKEY(Reading(CurvePublicKeyPem(parts.params, compressed)).get(), nullptr, nullptr, nullptr));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(read.get(), key.get()), 1);
}

TEST(PemText, NoCurveKeyWithoutAKnownCurveAndOneOfItsPoints)
{
    const tavro::test::EcKeyParts p256 = tavro::test::EcPartsOf(*tavro::test::GenerateEcKey("P-256"));
    const tavro::test::EcKeyParts ed25519 = tavro::test::EcPartsOf(*tavro::test::GenerateEd25519Key());
    Bytes offTheCurve = p256.point;
    // A given X has at most two matching Y values, so changing Y by one leaves the curve while
    // length and format byte stay valid.
    offTheCurve.back() ^= 1;
    const struct {
        const char* name;
        Bytes params;
        Bytes point;
    } cases[] = {
        {"no point", p256.params, {}},
        {"no curve", {}, p256.point},
        {"a curve OpenSSL does not know", {0x06, 0x03, 0x2A, 0x03, 0x04}, p256.point},
        {"explicit parameters", {0x30, 0x03, 0x02, 0x01, 0x01}, p256.point},
        {"a point off the curve", p256.params, offTheCurve},
        {"the point of another curve", ParamsOfCurve(NID_secp384r1), p256.point},
        {"an Ed25519 key one byte short", ed25519.params, Bytes(ed25519.point.begin(), ed25519.point.end() - 1)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CurvePublicKeyPem(c.params, c.point), "") << c.name;
}

} // namespace
